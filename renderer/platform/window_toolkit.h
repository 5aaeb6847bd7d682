#pragma once
// A thin layer over the window toolkit (FLTK 1.3): the application object, a
// fixed-size form and the few controls the main window is made of. Nothing
// outside renderer/platform includes a toolkit header; the toolkit's widgets
// appear here only as forward declarations.
//
// All of it runs on the GUI thread, the thread that called
// InitializeToolkit().

#include <cstdint>
#include <functional>
#include <string>

class Fl_Box;
class Fl_Button;
class Fl_Image;
class Fl_Input;
class Fl_Progress;
class Fl_Text_Buffer;
class Fl_Text_Display;
class Fl_Widget;
class Fl_Window;

// Place and size of a control in pixels, relative to the form's client area.
struct TBounds {
    int left, top, width, height;
};
bool operator==(const TBounds &a, const TBounds &b);

// Colours as 0xRRGGBB.
constexpr std::uint32_t ColorBlack = 0x000000;
constexpr std::uint32_t ColorLime = 0x00FF00;

// --- Application ---------------------------------------------------------

// Connects the toolkit to the X display; false when none can be opened (the
// toolkit itself would end the process when it needs one and finds none, so
// ask this first).
bool OpenDisplay();
// Prepares the toolkit once per process: the hand-over lock, the font, the
// look of the message boxes. Call on the GUI thread before any form exists.
void InitializeToolkit();
// The screen's work area, where forms are centred.
TBounds ScreenWorkArea();
// Runs the message loop until every form is hidden.
void RunMessageLoop();
// Handles pending events, waiting at most `seconds` for one (for tests).
void PumpMessages(double seconds);
// Runs `handler` once on the GUI thread after `seconds`, from the loop.
void AddTimer(double seconds, std::function<void()> handler);
// The toolkit's standard error box with `message` as its text (never used as
// a format). Modal; returns when the user has closed it.
void ShowErrorBox(const std::string &message);
// Replaces the error box by `hook` (tests); an empty hook restores the box.
void SetErrorBoxHook(std::function<void(const std::string &message)> hook);

// The toolkit's string-to-integer conversion: optional blanks, an optional
// sign, decimal digits and nothing after them, within the range of int.
bool StrToInt(const std::string &text, int &value);
// The conversion's error text for `text`.
std::string NotAnIntegerMessage(const std::string &text);

// The form's font: the closest sans to 8 points at 96 dpi.
std::string FormFontName();
constexpr int FormFontSize = 11; // pixels

// --- Form ----------------------------------------------------------------

class TForm {
  public:
    // A form with a single border (not resizable, no maximize) and the
    // button-face colour, whose client area is `clientWidth` × `clientHeight`
    // and which is centred on the screen when shown.
    TForm(const std::string &caption, int clientWidth, int clientHeight);
    virtual ~TForm();
    TForm(const TForm &) = delete;
    TForm &operator=(const TForm &) = delete;

    void Show();
    bool Visible() const;
    // Closes the form as its close box does: runs OnClose, then hides it.
    // Escape does not close the form.
    void Close();
    // Hides the form at once and flushes that to the display.
    void Hide();
    // Called by Close(), before the form is hidden.
    void SetOnClose(std::function<void()> handler);

    std::string Caption() const;
    TBounds ClientBounds() const; // left/top: position on the screen
    std::uint32_t Color() const;

    // For the controls: the toolkit window they are placed on.
    Fl_Window *Window() const { return window; }

  private:
    Fl_Window *window; // owned; owns the controls' widgets
    std::function<void()> onClose;
    bool closing = false;
};

// --- Controls ------------------------------------------------------------

class TControl {
  public:
    virtual ~TControl() = default;
    TControl(const TControl &) = delete;
    TControl &operator=(const TControl &) = delete;

    TBounds Bounds() const;
    bool Enabled() const;
    void SetEnabled(bool enabled);
    std::string Caption() const;
    std::uint32_t Color() const;
    int FontSize() const;

  protected:
    TControl(TForm &form, Fl_Widget *widget, const TBounds &bounds);
    Fl_Widget *widget; // owned by the form's window
};

class TLabel : public TControl {
  public:
    TLabel(TForm &form, const TBounds &bounds, const std::string &caption);
    // Width in pixels of the caption drawn in the label's font.
    int CaptionWidth() const;

  private:
    std::string caption; // the widget keeps a pointer to this text
};

class TButton : public TControl {
  public:
    TButton(TForm &form, const TBounds &bounds, const std::string &caption);
    void SetOnClick(std::function<void()> handler);
    // Acts as a click of the user: nothing happens while disabled.
    void Click();

  private:
    std::string caption; // the widget keeps a pointer to this text
    std::function<void()> onClick;
};

class TEdit : public TControl {
  public:
    TEdit(TForm &form, const TBounds &bounds, const std::string &text);
    std::string Text() const;
    void SetText(const std::string &text);

  private:
    Fl_Input *input; // the widget, owned by the form's window
};

// A read-only multi-line text of lines, scrolled to its last line as lines
// are added.
class TMemo : public TControl {
  public:
    TMemo(TForm &form, const TBounds &bounds, std::uint32_t background, std::uint32_t textColor,
          const std::string &firstLine);
    ~TMemo() override;
    void AddLine(const std::string &line);
    // The lines separated by '\n'.
    std::string Text() const;
    int LineCount() const;
    std::uint32_t TextColor() const;
    // True when the start of the last line is inside the visible area.
    bool LastLineVisible() const;
    // True once a line wider than the memo has brought the horizontal bar.
    bool ScrollsSideways() const;

  private:
    Fl_Text_Display *display; // owned by the form's window
    Fl_Text_Buffer *buffer;   // owned
    int lineCount = 0;
    bool scrollsSideways = false; // the horizontal bar is on
};

// A picture stretched to the control's whole area, aspect ratio not kept.
class TImage : public TControl {
  public:
    TImage(TForm &form, const TBounds &bounds);
    ~TImage() override;
    // Loads the picture file `name` by its extension (bmp, png, jpg, jpeg,
    // any letter case). On success shows it stretched and returns true; a
    // file that cannot be loaded leaves the picture as it was.
    bool LoadFromFile(const std::string &name);
    bool HasPicture() const;
    // Colour 0xRRGGBB of the shown (stretched) picture at control pixel x, y.
    std::uint32_t PicturePixel(int x, int y) const;

  private:
    Fl_Box *box;                 // owned by the form's window
    Fl_Image *picture = nullptr; // owned; the stretched copy, null until a load succeeds
};

class TProgressBar : public TControl {
  public:
    // Minimum 0, maximum 100, position 0.
    TProgressBar(TForm &form, const TBounds &bounds);
    void SetMax(int n);
    // Kept between 0 and the maximum, as the system's progress bar does.
    void SetPosition(int n);
    int Max() const { return maximum; }
    int Position() const { return position; }

  private:
    void Update();
    Fl_Progress *bar; // owned by the form's window
    int maximum = 100;
    int position = 0;
};

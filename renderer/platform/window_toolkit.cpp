#include "renderer/platform/window_toolkit.h"

#include "common/decimal_integer.h"

#include <FL/Fl.H>
#include <FL/Fl_BMP_Image.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_JPEG_Image.H>
#include <FL/Fl_PNG_Image.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>

namespace {

// The sans the form asks for is 8 points at 96 dpi, 11 pixels; the toolkit's
// default sans is too wide for the layout ("First frame to render:" would
// run under the edit box), Liberation Sans has the metrics it was made for.
// The toolkit reads the first character of a font name as its style; a blank
// is the plain one.
const char *const FontName = " Liberation Sans";
const std::uint32_t ProgressColor = 0x000080;

std::function<void(const std::string &)> errorBoxHook;

Fl_Color ToToolkit(std::uint32_t rgb) {
    return fl_rgb_color(static_cast<uchar>(rgb >> 16), static_cast<uchar>(rgb >> 8),
                        static_cast<uchar>(rgb));
}

std::uint32_t FromToolkit(Fl_Color color) {
    uchar r, g, b;
    Fl::get_color(color, r, g, b);
    return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

std::string LowerExtension(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    const size_t slash = name.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "";
    std::string extension = name.substr(dot + 1);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The picture classes chosen by extension, as the system's picture loader
// does; null for an extension it does not know.
std::unique_ptr<Fl_Image> LoadByExtension(const std::string &name) {
    const std::string extension = LowerExtension(name);
    if (extension == "bmp")
        return std::make_unique<Fl_BMP_Image>(name.c_str());
    if (extension == "png")
        return std::make_unique<Fl_PNG_Image>(name.c_str());
    if (extension == "jpg" || extension == "jpeg")
        return std::make_unique<Fl_JPEG_Image>(name.c_str());
    return nullptr;
}

// A static label as the system draws one: the text starts at the label's left
// edge (the toolkit's own boxes indent it by 3 pixels) and is not clipped to
// the box, which the layout sizes for a narrower font.
class TLabelBox : public Fl_Box {
  public:
    TLabelBox() : Fl_Box(0, 0, 1, 1) {}
    void draw() override {
        fl_font(labelfont(), labelsize());
        const int textWidth = static_cast<int>(fl_width(label() ? label() : "") + 0.999);
        draw_label(x(), y(), std::max(w(), textWidth), h());
    }
};

void WindowCallback(Fl_Widget *, void *data) {
    // The toolkit closes a window on Escape; this form closes only by its
    // close box and by Close().
    if ((Fl::event() == FL_SHORTCUT || Fl::event() == FL_KEYBOARD) && Fl::event_key() == FL_Escape)
        return;
    static_cast<TForm *>(data)->Close();
}

void ButtonCallback(Fl_Widget *, void *data) {
    (*static_cast<std::function<void()> *>(data))();
}

} // namespace

bool operator==(const TBounds &a, const TBounds &b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// --- Application ---------------------------------------------------------

bool OpenDisplay() {
    if (fl_display)
        return true;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    // Handed to the toolkit rather than closed: a server that resets when its
    // last client leaves would refuse the toolkit's own connection for a while.
    fl_open_display(display);
    return true;
}

void InitializeToolkit() {
    static bool done = false;
    if (done)
        return;
    done = true;
    // Without the lock taken once here, handlers posted from the worker
    // thread are never run.
    Fl::lock();
    Fl::set_font(FL_HELVETICA, FontName);
    FL_NORMAL_SIZE = FormFontSize;
    fl_message_font(FL_HELVETICA, FormFontSize);
    fl_message_hotspot(0);
    fl_message_title_default("Zym3d");
}

TBounds ScreenWorkArea() {
    TBounds area;
    Fl::screen_work_area(area.left, area.top, area.width, area.height);
    return area;
}

void RunMessageLoop() {
    Fl::run();
}

void PumpMessages(double seconds) {
    Fl::wait(seconds);
}

static void RunTimer(void *data) {
    const std::unique_ptr<std::function<void()>> handler(
        static_cast<std::function<void()> *>(data));
    (*handler)();
}

void AddTimer(double seconds, std::function<void()> handler) {
    Fl::add_timeout(seconds, RunTimer, new std::function<void()>(std::move(handler)));
}

void ShowErrorBox(const std::string &message) {
    if (errorBoxHook) {
        errorBoxHook(message);
        return;
    }
    fl_alert("%s", message.c_str());
}

void SetErrorBoxHook(std::function<void(const std::string &)> hook) {
    errorBoxHook = std::move(hook);
}

bool StrToInt(const std::string &text, int &value) {
    // Leading blanks are allowed in the field, trailing ones are not.
    const size_t start = text.find_first_not_of(" \t");
    return ParseDecimalInteger(start == std::string::npos ? std::string() : text.substr(start),
                               value);
}

std::string NotAnIntegerMessage(const std::string &text) {
    return "'" + text + "' is not a valid integer value";
}

std::string FormFontName() {
    const std::string name = Fl::get_font(FL_HELVETICA);
    return name.empty() ? name : name.substr(1);
}

// --- Form ----------------------------------------------------------------

TForm::TForm(const std::string &caption, int clientWidth, int clientHeight)
    : window(new Fl_Double_Window(clientWidth, clientHeight)) {
    window->end();
    window->copy_label(caption.c_str());
    window->xclass("Zym3d");
    window->color(FL_BACKGROUND_COLOR);
    window->labelsize(FormFontSize);
    // Equal minimum and maximum: the window manager offers no resizing and no
    // maximize.
    window->size_range(clientWidth, clientHeight, clientWidth, clientHeight);
    window->callback(WindowCallback, this);
}

TForm::~TForm() {
    delete window;
}

void TForm::Show() {
    const TBounds screen = ScreenWorkArea();
    window->position(screen.left + (screen.width - window->w()) / 2,
                     screen.top + (screen.height - window->h()) / 2);
    window->show();
}

bool TForm::Visible() const {
    return window->shown() && window->visible();
}

void TForm::Close() {
    if (closing)
        return;
    closing = true;
    if (onClose)
        onClose();
    Hide();
    closing = false;
}

void TForm::Hide() {
    window->hide();
    Fl::flush();
}

void TForm::SetOnClose(std::function<void()> handler) {
    onClose = std::move(handler);
}

std::string TForm::Caption() const {
    return window->label() ? window->label() : "";
}

TBounds TForm::ClientBounds() const {
    return {window->x(), window->y(), window->w(), window->h()};
}

std::uint32_t TForm::Color() const {
    return FromToolkit(window->color());
}

// --- Controls ------------------------------------------------------------

TControl::TControl(TForm &form, Fl_Widget *widget, const TBounds &bounds) : widget(widget) {
    widget->resize(bounds.left, bounds.top, bounds.width, bounds.height);
    widget->labelfont(FL_HELVETICA);
    widget->labelsize(FormFontSize);
    form.Window()->add(widget);
}

TBounds TControl::Bounds() const {
    return {widget->x(), widget->y(), widget->w(), widget->h()};
}

bool TControl::Enabled() const {
    return widget->active() != 0;
}

void TControl::SetEnabled(bool enabled) {
    if (enabled)
        widget->activate();
    else
        widget->deactivate();
}

std::string TControl::Caption() const {
    return widget->label() ? widget->label() : "";
}

std::uint32_t TControl::Color() const {
    return FromToolkit(widget->color());
}

int TControl::FontSize() const {
    return widget->labelsize();
}

TLabel::TLabel(TForm &form, const TBounds &bounds, const std::string &caption)
    : TControl(form, new TLabelBox, bounds), caption(caption) {
    widget->box(FL_NO_BOX);
    widget->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    widget->label(this->caption.c_str());
}

int TLabel::CaptionWidth() const {
    fl_font(widget->labelfont(), widget->labelsize());
    return static_cast<int>(fl_width(caption.c_str()) + 0.999);
}

TButton::TButton(TForm &form, const TBounds &bounds, const std::string &caption)
    : TControl(form, new Fl_Button(0, 0, 1, 1), bounds), caption(caption) {
    widget->label(this->caption.c_str());
    widget->callback(ButtonCallback, &onClick);
}

void TButton::SetOnClick(std::function<void()> handler) {
    onClick = std::move(handler);
}

void TButton::Click() {
    if (widget->active() && onClick)
        widget->do_callback();
}

TEdit::TEdit(TForm &form, const TBounds &bounds, const std::string &text)
    : TControl(form, new Fl_Input(0, 0, 1, 1), bounds), input(static_cast<Fl_Input *>(widget)) {
    input->textfont(FL_HELVETICA);
    input->textsize(FormFontSize);
    input->value(text.c_str());
}

std::string TEdit::Text() const {
    return input->value();
}

void TEdit::SetText(const std::string &text) {
    input->value(text.c_str());
}

TMemo::TMemo(TForm &form, const TBounds &bounds, std::uint32_t background, std::uint32_t textColor,
             const std::string &firstLine)
    : TControl(form, new Fl_Text_Display(0, 0, 1, 1), bounds),
      display(static_cast<Fl_Text_Display *>(widget)), buffer(new Fl_Text_Buffer) {
    display->buffer(buffer);
    display->box(FL_DOWN_BOX);
    display->color(ToToolkit(background), ToToolkit(background));
    display->textcolor(ToToolkit(textColor));
    display->textfont(FL_HELVETICA);
    display->textsize(FormFontSize);
    // Keeps 1.3 from showing the horizontal bar whenever the vertical one
    // appears (until a line needs it). No wrap mode: it slows down as the
    // log grows.
    display->scrollbar_align(FL_ALIGN_RIGHT);
    AddLine(firstLine);
}

TMemo::~TMemo() {
    display->buffer(nullptr);
    delete buffer;
}

void TMemo::AddLine(const std::string &line) {
    if (lineCount > 0)
        buffer->append("\n");
    buffer->append(line.c_str());
    ++lineCount;
    if (!scrollsSideways) {
        // A line wider than the text area (a long file name in an error)
        // brings the horizontal bar, so that its end can be read.
        fl_font(display->textfont(), display->textsize());
        const int textWidth =
            display->w() - Fl::scrollbar_size() - 2 * Fl::box_dx(display->box()) - 8;
        if (fl_width(line.c_str()) > textWidth) {
            scrollsSideways = true;
            display->scrollbar_align(FL_ALIGN_BOTTOM_RIGHT);
        }
    }
    // Scrolled to the start of the last line, not its end: a line wider than
    // the log would otherwise scroll every other line out of sight sideways.
    display->insert_position(buffer->line_start(buffer->length()));
    display->show_insert_position();
}

std::string TMemo::Text() const {
    char *text = buffer->text();
    std::string copy(text);
    free(text);
    return copy;
}

bool TMemo::ScrollsSideways() const {
    return scrollsSideways;
}

int TMemo::LineCount() const {
    return lineCount;
}

std::uint32_t TMemo::TextColor() const {
    return FromToolkit(display->textcolor());
}

bool TMemo::LastLineVisible() const {
    int x, y;
    return display->position_to_xy(buffer->line_start(buffer->length()), &x, &y) != 0 &&
           x >= display->x() && x < display->x() + display->w();
}

TImage::TImage(TForm &form, const TBounds &bounds)
    : TControl(form, new Fl_Box(0, 0, 1, 1), bounds) {
    box = static_cast<Fl_Box *>(widget);
    box->box(FL_NO_BOX);
    box->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
}

TImage::~TImage() {
    box->image(nullptr);
    delete picture;
}

bool TImage::LoadFromFile(const std::string &name) {
    Fl_Image *stretched = nullptr;
    try {
        std::unique_ptr<Fl_Image> loaded = LoadByExtension(name);
        if (!loaded || loaded->fail() || loaded->w() <= 0 || loaded->h() <= 0 || loaded->d() <= 0)
            return false;
        stretched = loaded->copy(widget->w(), widget->h());
    } catch (const std::exception &) {
        return false; // a file claiming a huge size: no memory for it
    }
    if (!stretched || stretched->w() != widget->w() || stretched->h() != widget->h()) {
        delete stretched;
        return false;
    }
    box->image(stretched);
    delete picture;
    picture = stretched;
    box->redraw();
    return true;
}

bool TImage::HasPicture() const {
    return picture != nullptr;
}

std::uint32_t TImage::PicturePixel(int x, int y) const {
    if (!picture || x < 0 || y < 0 || x >= picture->w() || y >= picture->h() ||
        picture->count() < 1)
        return 0;
    const int depth = picture->d();
    const int lineBytes = picture->ld() ? picture->ld() : picture->w() * depth;
    const auto *data = reinterpret_cast<const uchar *>(picture->data()[0]);
    const uchar *p = data + static_cast<long>(y) * lineBytes + static_cast<long>(x) * depth;
    if (depth < 3)
        return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[0]} << 8) | p[0];
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

TProgressBar::TProgressBar(TForm &form, const TBounds &bounds)
    : TControl(form, new Fl_Progress(0, 0, 1, 1), bounds), bar(static_cast<Fl_Progress *>(widget)) {
    bar->selection_color(ToToolkit(ProgressColor));
    bar->minimum(0);
    Update();
}

void TProgressBar::SetMax(int n) {
    maximum = n;
    SetPosition(position);
}

void TProgressBar::SetPosition(int n) {
    position = std::max(0, std::min(n, maximum));
    Update();
}

void TProgressBar::Update() {
    // A maximum of 0 or less shows an empty bar (and divides nothing by 0).
    bar->maximum(static_cast<float>(std::max(maximum, 1)));
    bar->value(static_cast<float>(maximum > 0 ? position : 0));
}

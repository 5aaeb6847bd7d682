#pragma once
// TFrameDriver: the frame loop of a render job. It moves the script's
// animation tracks to the first frame and then renders the frames one after
// the other, each into the file its name pattern gives, timing each one.

class TFrameRenderer;
class TJitter;
class TScript;

class TFrameDriver {
  public:
    // `script`, `renderer` and `jitter` (the job's sample generator) are not
    // owned and outlive the driver.
    TFrameDriver(TScript &script, TFrameRenderer &renderer, TJitter &jitter);

    // Makes `frame` the next frame to render and sets every track's frame to
    // it, without stepping any track.
    void JumpToFrame(int frame);
    // Renders frame `currentFrame` into the file its name pattern gives,
    // logs the time it took, and advances `currentFrame` by one. Returns
    // true when the frame's file was written (the reason it was not is
    // logged).
    bool RenderNextFrame();

    int currentFrame = 0; // number of the next frame to render

  private:
    TScript &script;          // not owned
    TFrameRenderer &renderer; // not owned
    TJitter &jitter;          // not owned
};

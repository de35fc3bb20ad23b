// The suite's own pictures, embedded in the programs: the program icons, the
// banner over the main window and the animation that plays while a run is
// active. Drawn as SVG (the icons serve the desktop entries too).
#pragma once

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <string>

namespace qm::gui {

// The icon of "FVN", "MWN", "DMW" or "launcher".
QIcon ProgramIcon(const std::string& programName);
// The banner of a program's main window, `width` device-independent pixels
// wide and 60 high.
QPixmap BannerPicture(const std::string& programName, int width);
// The same with the given title text (the program's application title).
QPixmap BannerPicture(const std::string& programName, int width, const std::string& title);

// The 48x48 animation under the pages; plays in a loop while active.
class TAnimate : public QWidget {
    Q_OBJECT
public:
    explicit TAnimate(const std::string& programName, QWidget* parent = nullptr);
    void SetActive(bool active);
    bool Active() const { return active_; }
    QSize sizeHint() const override { return {48, 48}; }
    bool TimerRunning() const { return timerId_ != 0; }

    static constexpr int kFrames = 16;   // frames of one loop
    static constexpr int kFrameMs = 80;  // time a frame is shown

    // Shows one frame of the loop (tests and pictures of the animation).
    void SetFrame(int frame);
    int Frame() const { return frame_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void PaintFrame(QPainter& painter, int frame, bool active) const;

private:
    std::string programName_;
    bool active_ = false;
    int frame_ = 0;    // current frame of the loop
    int timerId_ = 0;  // running frame timer, 0 when stopped
};

}  // namespace qm::gui

// Placeholder pictures until the drawn ones land.
#include "gui/pictures.h"

#include <QPainter>
#include <QTimerEvent>

namespace qm::gui {

QIcon ProgramIcon(const std::string&) { return {}; }

QPixmap BannerPicture(const std::string&, int width) {
    QPixmap pixmap(width, 60);
    pixmap.fill(Qt::darkBlue);
    return pixmap;
}

TAnimate::TAnimate(const std::string& programName, QWidget* parent) : QWidget(parent), programName_(programName) {
    setFixedSize(48, 48);
}

void TAnimate::SetActive(bool active) {
    active_ = active;
    if (active && timerId_ == 0) timerId_ = startTimer(100);
    if (!active && timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    update();
}

void TAnimate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawText(rect(), Qt::AlignCenter, QString::number(frame_));
}

void TAnimate::timerEvent(QTimerEvent*) {
    frame_ = (frame_ + 1) % 8;
    update();
}

}  // namespace qm::gui

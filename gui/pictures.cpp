/*
 * Draws a program's icon and title banner from a small built-in table and an embedded SVG, and
 * runs a 48 by 48 animation. The icon and the banner look the name up in the same table, so an
 * unknown name gives a null icon and a banner with neither picture nor subtitle. The animation
 * does not use the table: SetActive starts or stops a timer, a tick advances the frame and asks
 * for a repaint, and painting works out the whole picture from the frame number and the active
 * flag.
 */
#include "gui/pictures.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimerEvent>
#include <cmath>

#include "gui/qt_text.h"

// The pictures live in the static library; the resources are registered
// once, before the first picture is asked for.
static void RegisterPictures() { Q_INIT_RESOURCE(pictures); }

namespace qm::gui {

namespace {

// The name is the lookup key and also the file name of the SVG, so a new row needs a picture of
// the same name in the resources.
struct ProgramPicture {
    const char* name;
    const char* title;     // the application title
    const char* subtitle;  // what it does, under the title
};

constexpr ProgramPicture kPictures[] = {
    {"FVN", "Ferrovan", "Repairs damaged ZIP and self-extracting archives"},
    {"MWN", "Mirrowen", "Repairs damaged TAR archives"},
    {"DMW", "Dunmarrow", "Repairs damaged cabinet files"},
    {"launcher", "Quellmoor", "Archive repair tools"},
};

// Matches the exact name, case included. The pointer leads into the constant table and stays valid
// for the whole run; nullptr means an unknown program.
const ProgramPicture* Find(const std::string& name) {
    for (const auto& p : kPictures)
        if (name == p.name) return &p;
    return nullptr;
}

QString SvgPath(const std::string& name) {
    // The initialiser of a static local runs at the first call only, so the registration happens
    // before the first path is handed out. The helper stands at global scope because
    // Q_INIT_RESOURCE cannot be used inside a namespace.
    static const bool registered = (RegisterPictures(), true);
    (void)registered;
    return ":/pictures/" + ToQ(name) + ".svg";
}

// Renders an SVG into a square of `side` pixels at the given pixel ratio.
QPixmap RenderSvg(const QString& path, int side, qreal ratio) {
    QSvgRenderer renderer(path);
    // Size in device pixels: 44 units at a ratio of 1.5 give 66.
    const int device = static_cast<int>(std::lround(side * ratio));
    QPixmap pixmap(device, device);
    // A new pixmap has undefined content, and the SVG need not cover all of it.
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed and returned.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Set only after painting: until here one unit was one device pixel, so the SVG filled the
    // whole pixmap. From now on the pixmap counts as `side` units wide.
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

}  // namespace

QIcon ProgramIcon(const std::string& programName) {
    if (!Find(programName)) return {};
    return QIcon(SvgPath(programName));
}

QPixmap BannerPicture(const std::string& programName, int width) {
    const ProgramPicture* p = Find(programName);
    // An unknown program is titled with its bare name.
    return BannerPicture(programName, width, p ? p->title : programName);
}

// Paints in device-independent units on a pixmap that is larger by the screen's ratio: a width of
// 500 at 1.25 gives 625 by 75 pixels, while the coordinates below still run to 500 and 60.
QPixmap BannerPicture(const std::string& programName, int width, const std::string& title) {
    constexpr int kHeight = 60;
    const ProgramPicture* picture = Find(programName);
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // A zero or negative width would give a null pixmap, which cannot be painted on.
    width = std::max(width, 1);
    QPixmap pixmap(static_cast<int>(std::lround(width * ratio)), static_cast<int>(std::lround(kHeight * ratio)));
    // Must precede the painter, which takes its scale from the pixmap when it starts.
    pixmap.setDevicePixelRatio(ratio);

    const QPalette palette = QGuiApplication::palette();
    const QColor base = palette.color(QPalette::Highlight);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // A flat band in the desktop's selection colour, a shade darker at the
    // right, with a thin line at the foot.
    QLinearGradient band(0, 0, width, 0);
    // darker takes a percentage: 135 divides the colour's brightness by 1.35, and 160 for the foot
    // line by 1.6.
    band.setColorAt(0, base);
    band.setColorAt(1, base.darker(135));
    painter.fillRect(QRectF(0, 0, width, kHeight), band);
    painter.fillRect(QRectF(0, kHeight - 2, width, 2), base.darker(160));

    constexpr int kMargin = 8;
    constexpr int kIcon = 44;
    int textLeft = kMargin;
    if (picture) {
        // Centred in the 58 units above the foot line: (60 - 2 - 44) / 2 puts the icon 7 from the
        // top.
        painter.drawPixmap(QPointF(kMargin, (kHeight - 2 - kIcon) / 2.0),
                           RenderSvg(SvgPath(programName), kIcon, ratio));
        // Text starts at 8 + 44 + 8 + 2 = 62 beside an icon, and at 8 without one.
        textLeft += kIcon + kMargin + 2;
    }

    const QColor ink = palette.color(QPalette::HighlightedText);
    QFont titleFont = QGuiApplication::font();
    titleFont.setBold(true);
    // pointSizeF is -1 for a font sized in pixels, and the title then takes 16 points. A 10 point
    // font gives 17.
    titleFont.setPointSizeF(titleFont.pointSizeF() > 0 ? titleFont.pointSizeF() * 1.7 : 16);
    QFont subFont = QGuiApplication::font();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subMetrics(subFont);
    const QRectF textArea(textLeft, 0, width - textLeft - kMargin, kHeight - 2);
    // The subtitle is dropped when both lines do not fit into 58 units: heights of 34 and 18 fit
    // and start at (58 - 52) / 2 = 3, heights of 40 and 22 do not. The test of `picture` also
    // guards the subtitle access further down.
    const bool withSubtitle = picture && titleMetrics.height() + subMetrics.height() <= textArea.height();
    const qreal block = titleMetrics.height() + (withSubtitle ? subMetrics.height() : 0);
    const qreal top = (textArea.height() - block) / 2;
    painter.setPen(ink);
    painter.setFont(titleFont);
    painter.drawText(QRectF(textArea.left(), top, textArea.width(), titleMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(ToQ(title), Qt::ElideRight, textArea.width()));
    if (withSubtitle) {
        QColor soft = ink;
        soft.setAlphaF(0.85f);
        painter.setPen(soft);
        painter.setFont(subFont);
        painter.drawText(QRectF(textArea.left(), top + titleMetrics.height(), textArea.width(), subMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         subMetrics.elidedText(picture->subtitle, Qt::ElideRight, textArea.width()));
    }
    return pixmap;
}

TAnimate::TAnimate(const std::string& programName, QWidget* parent) : QWidget(parent), programName_(programName) {
    setObjectName("Animate");
    setFixedSize(48, 48);
}

// Repeated calls with the same value neither start a second timer nor kill one twice, because
// timerId_ is 0 exactly while no timer runs. The frame is kept, so the next start goes on where
// the last one stopped.
void TAnimate::SetActive(bool active) {
    active_ = active;
    if (active && timerId_ == 0) timerId_ = startTimer(kFrameMs);
    if (!active && timerId_ != 0) {
        killTimer(timerId_);
        timerId_ = 0;
    }
    update();
}

void TAnimate::SetFrame(int frame) {
    // The second modulo brings negative numbers into range as well: -1 becomes 15 and 17 becomes
    // 1.
    frame_ = ((frame % kFrames) + kFrames) % kFrames;
    update();
}

void TAnimate::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintFrame(painter, frame_, active_);
}

// A magnifier sweeping to and fro over rows of bytes; the bytes under the
// lens light up. Idle, the lens rests at the left and nothing is lit.
void TAnimate::PaintFrame(QPainter& painter, int frame, bool active) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QColor ink = pal.color(active ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    const QColor lit = pal.color(QPalette::Highlight);
    QColor byte = pal.color(QPalette::Mid);
    if (!active) byte.setAlphaF(0.6f);

    constexpr qreal kRadius = 9;
    constexpr qreal kLensY = 24;
    constexpr qreal kLeftmost = 14, kRightmost = 29;                        // lens and handle stay inside
    const qreal phase = static_cast<qreal>(frame) / kFrames;                // 0..1 over the loop
    // The cosine slows the lens at both ends and closes the loop without a jump. Frame 0 gives 0,
    // frame 4 gives 0.5 (x = 21.5), frame 8 gives 1 (x = 29), and frame 12 is back at 0.5.
    const qreal sweep = active ? (1 - std::cos(phase * 2 * M_PI)) / 2 : 0;  // 0..1..0
    const QPointF centre(kLeftmost + sweep * (kRightmost - kLeftmost), kLensY);

    // Three rows of bytes.
    constexpr int kColumns = 5, kRows = 3;
    // Cells start 8 apart, at x = 5 to 37 and y = 14 to 30, so the block ends at 43 by 36.
    constexpr qreal kCell = 6, kGap = 2, kLeft = 5, kTop = 14;
    for (int row = 0; row < kRows; ++row)
        for (int i = 0; i < kColumns; ++i) {
            const QRectF cell(kLeft + i * (kCell + kGap), kTop + row * (kCell + kGap), kCell, kCell);
            const QPointF d = cell.center() - centre;
            // Compares squared distances, which saves the root. A byte lights up when its centre
            // is less than 7 from the lens centre: with the lens at (14, 24), the byte centred at
            // (16, 25) gives 4 + 1 = 5, below 49.
            const bool under = active && d.x() * d.x() + d.y() * d.y() < (kRadius - 2) * (kRadius - 2);
            painter.fillRect(cell, under ? lit : byte);
        }

    // The lens over the bytes and its handle going down to the right.
    QColor glass = pal.color(QPalette::Base);
    // Mostly transparent, so the bytes already painted show through the lens.
    glass.setAlphaF(0.3f);
    painter.setBrush(glass);
    painter.setPen(QPen(ink, 2.5));
    painter.drawEllipse(centre, kRadius, kRadius);
    // 0.72 is just over the cosine of 45 degrees, so the handle begins at the rim of the lens.
    const QPointF handleStart = centre + QPointF(kRadius * 0.72, kRadius * 0.72);
    painter.setPen(QPen(ink, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(handleStart, handleStart + QPointF(7.5, 7.5));
}

void TAnimate::timerEvent(QTimerEvent* event) {
    // Ticks of other timers belong to the base class.
    if (event->timerId() != timerId_) return QWidget::timerEvent(event);
    frame_ = (frame_ + 1) % kFrames;
    update();
}

}  // namespace qm::gui

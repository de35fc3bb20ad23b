#include "launcher/launcher_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "gui/help.h"
#include "gui/message_box.h"
#include "gui/pictures.h"
#include "gui/qt_text.h"
#include "gui/window_place.h"
#include "platform/text_format.h"

namespace qm::launcher {

using gui::FromQ;
using gui::ToQ;

namespace {

constexpr int kBannerHeight = 60;

// Panel1 with Image1: the banner picture over the window's full width.
class Banner : public QWidget {
public:
    explicit Banner(QWidget* parent) : QWidget(parent) {
        setObjectName("Panel1");
        setFixedHeight(kBannerHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // The picture is made on the first paint and kept until the widget's width changes. The
    // comparison uses device-independent pixels because width() is in those units; on a
    // high-density screen the pixmap's raw pixel width would be larger and would not match.
    void paintEvent(QPaintEvent*) override {
        if (picture_.isNull() || picture_.deviceIndependentSize().width() != width())
            picture_ = gui::BannerPicture("launcher", width(), kApplicationTitle);
        QPainter painter(this);
        painter.drawPixmap(QRect(0, 0, width(), height()), picture_);
    }

private:
    QPixmap picture_;
};

}  // namespace

// An empty folder gives a path from the root: a launcher at "/launcher" has the folder "", and
// "FVN/FVN" becomes "/FVN/FVN".
std::string ProgramPath(const std::string& folder, const std::string& relative) {
    if (!folder.empty() && folder.back() == '/') return folder + relative;
    return folder + "/" + relative;
}

// "FVN/FVN" gives "FVN"; a path without '/' comes back whole, and one ending in '/' gives an empty
// string.
std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TPictureButton::TPictureButton(const QString& text, const QIcon& icon, QWidget* parent) : QPushButton(parent) {
    setText(text);
    setIcon(icon);
    setIconSize(QSize(kPicture, kPicture));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TPictureButton::sizeHint() const {
    // Wider or taller than 192 x 60 only when the desktop's font needs it.
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
    // Comes to 64 plus the text width, so the minimum of 192 holds until the text is wider than
    // 128. The height is 40 + 16 = 56 for ordinary text, so the minimum of 60 holds until the text
    // is taller than 44.
    const int width = kGap + kPicture + kGap + textSize.width() + kGap;
    const int height = std::max(kPicture, textSize.height()) + 2 * kGap;
    return {std::max(kMinWidth, width), std::max(kMinHeight, height)};
}

void TPictureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are emptied in the option so the style has just the button's frame to draw;
    // both are painted below at fixed positions. The button's own text() and icon() stay
    // unchanged.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

    // While the button is held down, picture and text move by the same amount, both right and
    // down, so they stay aligned.
    const int shift = isDown() ? style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this) : 0;
    const QRect picture(kGap + shift, (height() - kPicture) / 2 + shift, kPicture, kPicture);
    icon().paint(&painter, picture, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. In a 192 wide button
    // that is not pressed, the picture covers 8 to 47 and the text starts at 56 with a width of
    // 128, which leaves the 8 pixel gap at the right that sizeHint() counts in. Change both
    // together.
    const QRect textRect(picture.right() + 1 + kGap, shift, width() - picture.right() - 1 - 2 * kGap, height());
    style()->drawItemText(&painter, textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, palette(),
                          isEnabled(), text(), QPalette::ButtonText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

TLauncherForm::TLauncherForm(const std::string& executablePath, const platform::VersionRecord& version, QWidget* parent)
    : QWidget(parent), executablePath_(executablePath) {
    const size_t slash = executablePath_.rfind('/');
    ownFolder_ = slash == std::string::npos ? std::string(".") : executablePath_.substr(0, slash);

    setObjectName("MainForm");
    setWindowTitle(QString(kApplicationTitle) + " v" + ToQ(platform::VersionText(0, version)));
    setWindowIcon(gui::ProgramIcon("launcher"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->setSizeConstraint(QLayout::SetFixedSize);  // a fixed dialog frame
    outer->addWidget(new Banner(this));

    auto* body = new QVBoxLayout;
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    body->setContentsMargins(margin, margin, margin, margin);
    outer->addLayout(body);
    auto* pages = new QTabWidget(this);
    pages->setObjectName("pcMain");
    pages->addTab(BuildRepairPage(), "&Repair Tools");
    pages->addTab(BuildAboutPage(version), "&About");
    body->addWidget(pages);
    // Its size is the layout's; it opens centred within the screen's free area.
    adjustSize();
    gui::PlaceWindow(this, std::nullopt);
}

QWidget* TLauncherForm::BuildRepairPage() {
    auto* page = new QWidget;
    page->setObjectName("tsRepair");
    auto* grid = new QGridLayout(page);
    const int spacing = 2 * TPictureButton::kGap;
    grid->setSpacing(spacing);
    grid->setContentsMargins(spacing, spacing, spacing, spacing);
    int index = 0;
    for (const LaunchTarget& target : kTargets) {
        auto* button = new TPictureButton(target.caption, gui::ProgramIcon(target.iconName), page);
        button->setObjectName(target.button);
        const std::string relative = target.relativePath;
        connect(button, &QPushButton::clicked, this, [this, relative] { RunApp(relative); });
        grid->addWidget(button, index / 2, index % 2);
        ++index;
    }
    auto* help = new TPictureButton("&Help Topics", gui::ProgramIcon("launcher"), page);
    help->setObjectName("btnHelp");
    connect(help, &QPushButton::clicked, this, [this] { gui::OpenHelpFile(HelpPath()); });
    grid->addWidget(help, 1, 1);
    return page;
}

QWidget* TLauncherForm::BuildAboutPage(const platform::VersionRecord& version) {
    return gui::AboutPage(gui::ProgramIcon("launcher"), kApplicationTitle, ToQ(platform::VersionText(2, version)),
                          {"Label6", "Label1", "Label7"});
}

bool TLauncherForm::RunApp(const std::string& relative) {
    // Started directly, never through a shell; no arguments and no working
    // folder of its own, so it inherits the launcher's current folder.
    // startDetached reports a program that is missing or cannot be executed.
    const QString path = ToQ(ProgramPath(ownFolder_, relative));
    // True says just that the process was started; how it ends later is not seen here. The
    // button's handler ignores the result, since a failure has already been shown in the box.
    if (QProcess::startDetached(path, {})) return true;
    gui::ShowMessage(this, Format(kCannotRunFile, {FileNamePart(relative)}), "Error");
    return false;
}

// Built from the full executable path rather than ownFolder_, so a renamed launcher looks for a
// help page with the new name.
std::string TLauncherForm::HelpPath() const { return executablePath_ + ".html"; }

}  // namespace qm::launcher

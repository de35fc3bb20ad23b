#include "gui/result_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "frontend/report_table.h"
#include "frontend/strings.h"
#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "gui/report_model.h"
#include "gui/window_place.h"
#include "platform/options_store.h"

namespace qm::gui {

namespace {

// The list's classic widths hold for a font 13 pixels high; a larger font
// widens them in proportion, so the headings keep their room.
double FontScale(const QWidget* widget) { return std::max(1.0, widget->fontMetrics().height() / 13.0); }

// Rounds to the nearest pixel: 70 at a scale of 1.25 is 87.5 and gives 88.
int Scaled(int pixels, double scale) { return static_cast<int>(std::lround(pixels * scale)); }

// The button is created without a parent. It gets the dialog as its parent when the row is added
// to the dialog's layout, and is deleted with it.
QPushButton* AddButton(QHBoxLayout* row, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption);
    button->setObjectName(name);
    row->addWidget(button);
    return button;
}

// The result text's first line with the report hint, as one paragraph;
// the lines after it (what the fixed file lacks) as a paragraph of their
// own, so the hint still follows the sentence it goes on from.
std::string MessageText(const std::string& resultText, const char* hint) {
    const size_t end = resultText.find('\n');
    if (end == std::string::npos) return resultText + hint;
    return resultText.substr(0, end) + hint + "\n\n" + resultText.substr(end + 1);
}

}  // namespace

TMsgForm::TMsgForm(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                   const std::string& sourcePath, const ReportTable* report, const std::string& fixedPath)
    : QDialog(parent), program_(program), sourcePath_(sourcePath), report_(report), fixedPath_(fixedPath) {
    setObjectName("TMsgForm");
    setWindowTitle("Information");

    auto* icon = new QLabel;
    icon->setObjectName("imgIcon");
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(side, side));
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    auto* message = new QLabel(ToQ(MessageText(resultText, program.texts.resultHint)));
    message->setObjectName("labMsg");
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // About sixty characters a line, whatever the font.
    message->setFixedWidth(fontMetrics().averageCharWidth() * 60);

    auto* top = new QHBoxLayout;
    top->setSpacing(fontMetrics().height());
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(message, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (!fixedPath_.empty()) {
        QPushButton* folder = AddButton(buttons, "btnOpenFolder", "Open &Folder");
        folder->setAutoDefault(false);
        folder->setToolTip("Open the folder that holds the fixed file");
        connect(folder, &QPushButton::clicked, this, &TMsgForm::OpenFolder);
    }
    QPushButton* reportButton = AddButton(buttons, "btnReport", ToQ(program.texts.reportButton));
    QPushButton* close = AddButton(buttons, "btnClose", "&Close");
    reportButton->setDefault(true);
    reportButton->setFocus();
    connect(reportButton, &QPushButton::clicked, this, &TMsgForm::ShowReport);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addLayout(top);
    layout->addSpacing(fontMetrics().height() / 2);
    layout->addLayout(buttons);
}

void TMsgForm::OpenFolder() {
    const std::string folder = std::filesystem::path(fixedPath_).parent_path().string();
    const std::string shown = folder.empty() ? std::string(".") : folder;
    // The desktop's file manager, through the shell's open.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(ToQ(std::filesystem::absolute(shown).string()))))
        ShowMessage(this, "Cannot open the folder " + shown, text::kCaptionError);
}

void TMsgForm::ShowReport() {
    if (!report_) {
        ShowMessage(this, text::kInvalidRecoveryInformation, "Error");
        return;
    }
    ShowReportWindow(this, program_, *report_, sourcePath_);
}

TReportForm::TReportForm(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                         const std::string& sourcePath)
    : QDialog(parent) {
    setObjectName("TReportForm");
    setWindowTitle(ToQ(program.texts.reportCaption));

    model_ = new ReportModel(report, this);

    title_ = new QLabel(ToQ(ReportTitle(program, report, sourcePath)));
    title_->setObjectName("labTitle");
    title_->setTextFormat(Qt::PlainText);

    list_ = new QTreeView;
    list_->setObjectName("ReportList");
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);  // rows are measured once, not per row
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->header()->setSectionsMovable(false);
    list_->header()->setStretchLastSection(true);
    list_->setModel(model_);
    // In the engine's order until a heading is clicked.
    list_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    list_->setSortingEnabled(true);
    SizeColumns(program);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = AddButton(buttons, "btnClose", "&Close");
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title_);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
    const std::string key = OptionsKeyOf(parent);
    std::optional<WindowPlace> stored;
    if (!key.empty()) stored = LoadWindowPlace(platform::OptionsStore(key, kOptionsSubkey), kReportWindowPlace);
    // The window's size with the list at the size its columns want.
    list_->setMinimumSize(preferredList_);
    const QSize wanted = sizeHint();
    // Smaller at the user's wish, down to a few columns and rows.
    list_->setMinimumSize(fontMetrics().averageCharWidth() * 30, fontMetrics().height() * 6);
    // Where the user left the last report; the first one centred over the
    // window it opens from, as large as its columns want.
    if (stored)
        PlaceWindow(this, stored);
    else
        PlaceWindowSize(this, WindowPlace{0, 0, wanted.width(), wanted.height()});
}

void TReportForm::done(int result) {
    // The place for the next report; the main window writes its options
    // later from a store it opens then, so this is kept.
    if (const std::string key = OptionsKeyOf(parentWidget()); !key.empty()) {
        platform::OptionsStore store(key, kOptionsSubkey);
        WriteWindowPlace(store, kReportWindowPlace, PlaceOf(this));
        if (!store.Commit()) qWarning("Cannot save the options to %s", store.FilePath().c_str());
    }
    QDialog::done(result);
}

void TReportForm::SizeColumns(const ProgramProfile& program) {
    const double scale = FontScale(this);
    const bool fixedColumns = program.report.cells == ReportCells::FixedColumns;
    const int listWidth = Scaled(fixedColumns ? 458 : 408, scale);
    const int count = model_->columnCount();
    QHeaderView* header = list_->header();
    int total = 0;
    for (int i = 0; i < count; ++i) {
        int width = std::max(fixedColumns ? 90 : 100, listWidth / count);
        if (fixedColumns && i < 4) {
            constexpr int kFixed[] = {200, 70, 70, 0};
            width = i < 3 ? Scaled(kFixed[i], scale) : listWidth - Scaled(345, scale);
        }
        // Never narrower than the caption or the cells need (the rows in
        // sight, so that a long report costs nothing here).
        width =
            std::max({width, header->sectionSizeHint(i), static_cast<QAbstractItemView*>(list_)->sizeHintForColumn(i)});
        header->resizeSection(i, width);
        total += width;
    }
    // Wide enough for every column beside the scroll bar; a table of very
    // many columns stops at the screen's width (or half again the classic
    // width on a small screen) and scrolls.
    const int chrome = 2 * list_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    int width = std::max(listWidth, total + chrome);
    if (const QScreen* screen = QApplication::primaryScreen())
        width = std::min(width, std::max(listWidth * 3 / 2, screen->availableGeometry().width() * 9 / 10));
    preferredList_ = QSize(width, fontMetrics().height() * 18);
}

void ShowResultWindow(QWidget* parent, const ProgramProfile& program, const std::string& resultText,
                      const std::string& sourcePath, const ReportTable* report, const std::string& fixedPath) {
    TMsgForm form(parent, program, resultText, sourcePath, report, fixedPath);
    form.exec();
}

void ShowReportWindow(QWidget* parent, const ProgramProfile& program, const ReportTable& report,
                      const std::string& sourcePath) {
    TReportForm form(parent, program, report, sourcePath);
    form.exec();
}

}  // namespace qm::gui

#include "gui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "frontend/strings.h"
#include "gui/batch_page.h"
#include "gui/drag_edit.h"
#include "gui/help.h"
#include "gui/log_view.h"
#include "gui/message_box.h"
#include "gui/mnemonics.h"
#include "gui/pictures.h"
#include "gui/qt_text.h"
#include "gui/result_window.h"
#include "gui/run_notice.h"
#include "gui/save_log_dialog.h"
#include "gui/search_form.h"
#include "gui/window_place.h"
#include "platform/errors.h"
#include "platform/options_store.h"
#include "platform/start_folder.h"
#include "platform/system_info.h"
#include "platform/text_format.h"

namespace qm::gui {

namespace {

constexpr int kBannerHeight = 60;
// The shortest time between two rounds of the window's events during a run.
constexpr qint64 kPumpIntervalMs = 40;

// The banner over the whole width of the window.
class Banner : public QWidget {
public:
    Banner(std::string programName, QWidget* parent) : QWidget(parent), programName_(std::move(programName)) {
        setFixedHeight(kBannerHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The picture is made for one width and kept, so a plain repaint only copies it. The sizes
        // are compared in device independent pixels, since on a scaled screen the pixmap may hold
        // more pixels than the widget's width.
        if (picture_.isNull() || picture_.deviceIndependentSize().width() != width())
            picture_ = BannerPicture(programName_, width());
        QPainter painter(this);
        painter.drawPixmap(QRect(0, 0, width(), height()), picture_);
    }

private:
    std::string programName_;
    QPixmap picture_;
};

struct BoxName {
    OptionBox box;
    const char* objectName;
    const char* mnemonicBefore;  // the caption's mnemonic goes before this text
};
// The Options page's boxes in screen order. Their keys differ from each
// other and from the tabs' (Alt+R, B, O, V, A).
constexpr BoxName kBoxes[] = {
    {OptionBox::SFX, "chkSFX", "Use"},
    {OptionBox::Padding, "chkPadding", "necessary"},
    {OptionBox::Size, "chkSize", "Data"},
    {OptionBox::ScanBackward, "chkScanBackward", "Scan"},
    {OptionBox::CRC32, "chkCRC32", "Integrity"},
    {OptionBox::CrossRef, "chkCrossRef", "Cross"},
    {OptionBox::RepairGap, "chkRepairGap", "gap"},
    {OptionBox::OpenFixed, "chkOpenFixed", "when"},
    {OptionBox::Text, "chkText", "text"},
    {OptionBox::Posix, "chkPosix", "POSIX"},
    {OptionBox::PlainTar, "chkPlainTar", "Keep"},
};

// A dialog filter as Qt name filters: "desc (patterns)", where "*.*"
// means every file.
QStringList NameFilters(const std::string& filter) {
    QStringList list;
    for (const auto& [description, mask] : SplitFilter(filter)) {
        QString patterns = ToQ(mask).replace(';', ' ');
        // As a wildcard "*.*" would miss names without a dot.
        if (patterns == "*.*") patterns = "*";
        QString text = ToQ(description);
        // A pattern list already in the description is cut off so that it does not show twice:
        // "Zip files (*.zip)" with the mask "*.zip" stays "Zip files (*.zip)". A parenthesis at
        // position 0 is left, as cutting there would leave no description.
        const qsizetype paren = text.lastIndexOf('(');
        if (paren > 0) text = text.left(paren).trimmed();
        list << QString("%1 (%2)").arg(text, patterns);
    }
    return list;
}

// The label has no parent yet; the layout it is added to gives it one. An ampersand in the text
// makes a shortcut that moves the focus to the buddy.
QLabel* BuddyLabel(const QString& text, QWidget* buddy, const char* objectName) {
    auto* label = new QLabel(text);
    label->setObjectName(objectName);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

TMainForm::TMainForm(const ProgramProfile& program, TSearchForm& searchForm, const std::string& optionsKey,
                     QWidget* parent)
    : QWidget(parent),
      program_(program),
      searchForm_(searchForm),
      optionsKey_(optionsKey),
      frontEnd_(program, *this),
      options_(program) {
    setObjectName("MainForm");
    const QString title = ToQ(program.texts.applicationTitle);
    setWindowTitle(title + " v" + ToQ(platform::VersionText(0)));
    setWindowIcon(ProgramIcon(program.name));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Resizable from the layout's minimum: at a large font or scale a fixed
    // window would leave the screen, and the log and the list want room.
    outer->addWidget(new Banner(program.name, this));

    auto* body = new QVBoxLayout;
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    body->setContentsMargins(margin, margin, margin, margin);
    outer->addLayout(body, 1);

    pages_ = new QTabWidget(this);
    pages_->setObjectName("pcMain");
    body->addWidget(pages_, 1);

    auto* repairPage = BuildRepairPage();
    batch_ = new TBatchPage(
        program, frontEnd_, *this, searchForm_, [this] { return CurrentSetting(); },
        [this](int32_t index) { openFilterIndex_ = index; }, this);
    batch_->setObjectName("tsBatch");
    auto* optionsPage = BuildOptionsPage();
    auto* advancedPage = BuildAdvancedPage();
    auto* aboutPage = BuildAboutPage();
    pages_->addTab(repairPage, "&Repair");
    pages_->addTab(batch_, "&Batch Repair");
    pages_->addTab(optionsPage, "&Options");
    pages_->addTab(advancedPage, "Ad&vanced Options");
    pages_->addTab(aboutPage, "&About");

    // Under the pages: the gauge in its sunken panel and the animation.
    auto* bottom = new QHBoxLayout;
    gaugePanel_ = new QFrame(this);
    gaugePanel_->setObjectName("Panel2");
    gaugePanel_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    auto* panelLayout = new QVBoxLayout(gaugePanel_);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    panelLayout->setSpacing(2);
    gauge_ = new QProgressBar(gaugePanel_);
    gauge_->setObjectName("Gauge");
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    panelLayout->addWidget(gauge_);
    // The run's phase, bytes, rate and time left under the gauge: one line
    // always kept, whose text never changes the window's size.
    progressLine_ = new QLabel(gaugePanel_);
    progressLine_->setObjectName("labProgress");
    progressLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    progressLine_->setFixedHeight(progressLine_->fontMetrics().height());
    panelLayout->addWidget(progressLine_);
    animate_ = new TAnimate(program.name, this);
    animate_->setObjectName("Animate");
    for (QWidget* w : {static_cast<QWidget*>(gaugePanel_), static_cast<QWidget*>(animate_)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);  // the window keeps its size on every page
        w->setSizePolicy(policy);
    }
    bottom->addWidget(gaugePanel_, 1, Qt::AlignVCenter);
    bottom->addWidget(animate_, 0, Qt::AlignVCenter);
    body->addLayout(bottom);
    connect(pages_, &QTabWidget::currentChanged, this, &TMainForm::PageChanged);

    // The stored options, then file drops on the source field.
    platform::OptionsStore store(optionsKey_, kOptionsSubkey);
    if (!store.Warning().empty()) qWarning("%s", store.Warning().c_str());
    const TSetting setting = LoadSetting(program_, store);
    loadedSetting_ = setting;
    options_.Apply(setting);
    openFilterIndex_ = setting.OpenFilterIndex;
    saveFilterIndex_ = setting.SaveFilterIndex;
    tempDir_->setText(ToQ(options_.TempDir()));
    bufSize_->setValue(options_.BufSize());
    MirrorOptions();
    source_->SetAcceptFiles(true);
    source_->SetHistory(LoadRecentFiles(store));
    SetOptionsKey(this, optionsKey_);

    // Where it stood last time, or centred on the desktop; never larger
    // than the screen.
    PlaceWindow(this, LoadWindowPlace(store, kMainWindowPlace));
    source_->setFocus();
    notice_ = new TRunNotice(this, title);
}

TMainForm::~TMainForm() {
    // A start from the desktop leaves the store as it was unless the user
    // changed an option.
    if (keepStoredOptions_ && CurrentSetting() == loadedSetting_) return;
    platform::OptionsStore store(optionsKey_, kOptionsSubkey);
    // The options first, in their order; the place and the history after them.
    bool saved = SaveSetting(program_, CurrentSetting(), store);
    WriteWindowPlace(store, kMainWindowPlace, PlaceOf(this));
    WriteRecentFiles(store, source_->History());
    saved = store.Commit() && saved;
    if (!saved) qWarning("Cannot save the options to %s", store.FilePath().c_str());
}

QWidget* TMainForm::BuildRepairPage() {
    auto* page = new QWidget;
    page->setObjectName("tsRepair");
    auto* grid = new QGridLayout(page);

    source_ = new TDragEdit(page);
    source_->setObjectName("txtSrcFile");
    // Room for a long path in a new window; narrower when the user wants.
    source_->SetPreferredWidth(fontMetrics().averageCharWidth() * 44);
    source_->setMinimumWidth(fontMetrics().averageCharWidth() * 16);
    auto* sourceLabel = BuddyLabel(ToQ(program_.texts.sourceLabel), source_, "labSelSrcFile");
    auto* sourceMore = new QPushButton("...", page);
    sourceMore->setObjectName("btnSrcMore");
    sourceMore->setToolTip("Browse for the file to be repaired");
    auto* sourceSearch = new QToolButton(page);
    sourceSearch->setObjectName("btnSrcSearch");
    sourceSearch->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    sourceSearch->setToolTip("Search the source file in the computer");
    sourceSearch->setAccessibleName("Search the source file in the computer");

    destination_ = new QLineEdit(page);
    destination_->setObjectName("txtDstFile");
    // Alt+O is the Options tab's.
    auto* destinationLabel = BuddyLabel("Output &fixed file as:", destination_, "Label3");
    auto* destinationMore = new QPushButton("...", page);
    destinationMore->setObjectName("btnDstMore");
    destinationMore->setToolTip("Choose the fixed file");
    // The "..." buttons are as narrow as their text allows.
    for (QPushButton* b : {sourceMore, destinationMore})
        b->setMaximumWidth(b->fontMetrics().horizontalAdvance("...") + 4 * b->fontMetrics().averageCharWidth());

    log_ = new TLogView(page);
    log_->setObjectName("txtRepairLog");
    log_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log_->SetPreferredLines(11);
    log_->setMinimumHeight(log_->fontMetrics().lineSpacing() * 4);
    auto* logLabel = BuddyLabel("Repair process lo&g:", log_, "Label4");

    repair_ = new QPushButton(text::kStartRepairCaption, page);
    repair_->setObjectName("btnRepair");
    repair_->setDefault(true);
    repair_->setAutoDefault(true);
    repair_->setEnabled(false);
    auto* saveLog = new QPushButton("Save &Log", page);
    saveLog->setObjectName("btnSaveLog");
    auto* help = new QPushButton("&Help", page);
    help->setObjectName("btnHelp");

    grid->addWidget(sourceLabel, 0, 0);
    grid->addWidget(source_, 0, 1);
    grid->addWidget(sourceMore, 0, 2);
    grid->addWidget(sourceSearch, 0, 3);
    grid->addWidget(destinationLabel, 1, 0);
    grid->addWidget(destination_, 1, 1);
    grid->addWidget(destinationMore, 1, 2);
    grid->addWidget(logLabel, 2, 0, 1, 4);
    grid->addWidget(log_, 3, 0, 1, 4);
    grid->setRowStretch(3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(repair_);
    buttons->addWidget(saveLog);
    buttons->addWidget(help);
    grid->addLayout(buttons, 4, 0, 1, 4);
    grid->setColumnStretch(1, 1);

    connect(source_, &QLineEdit::textChanged, this, &TMainForm::SourceEdited);
    connect(destination_, &QLineEdit::textChanged, this, &TMainForm::DestinationEdited);
    connect(source_, &TDragEdit::DropFile, source_, &QLineEdit::setText);
    connect(sourceMore, &QPushButton::clicked, this, &TMainForm::BrowseSource);
    connect(destinationMore, &QPushButton::clicked, this, &TMainForm::BrowseDestination);
    connect(sourceSearch, &QToolButton::clicked, this, &TMainForm::SearchSource);
    // The source joins the history as its run starts.
    connect(repair_, &QPushButton::clicked, this, [this] { source_->Remember(FromQ(source_->text().trimmed())); });
    connect(repair_, &QPushButton::clicked, this, &TMainForm::RepairClicked);
    connect(saveLog, &QPushButton::clicked, this, [this] {
        FlushLog();
        SaveLog(this, program_, batchLog_ ? batchLines_ : log_->Lines(), CurrentSetting(), saveLogChoice_);
    });
    connect(help, &QPushButton::clicked, this, [this] { OpenHelp(program_.name); });
    return page;
}

QWidget* TMainForm::BuildOptionsPage() {
    auto* page = new QWidget;
    page->setObjectName("tsOptions");
    auto* column = new QVBoxLayout(page);
    for (const BoxName& entry : kBoxes) {
        const OptionBox box = entry.box;
        const BoxState& state = options_.Box(box);
        if (!state.exists) continue;
        auto* check = new QCheckBox(WithMnemonic(OptionCaption(box), entry.mnemonicBefore), page);
        check->setObjectName(entry.objectName);
        // Boxes a program does not show are still loaded, saved and logged.
        check->setVisible(state.visible);
        if (state.visible) column->addWidget(check);
        boxes_[box] = check;
        connect(check, &QCheckBox::toggled, this, [this, box](bool on) {
            options_.SetChecked(box, on);
            MirrorOptions();
            // A proposed fixed file follows the form it will be written in.
            if (box == OptionBox::PlainTar) SourceEdited();
        });
    }
    column->addStretch(1);
    return page;
}

QWidget* TMainForm::BuildAdvancedPage() {
    auto* page = new QWidget;
    page->setObjectName("tsAdvOptions");
    auto* grid = new QGridLayout(page);
    tempDir_ = new QLineEdit(page);
    tempDir_->setObjectName("txtTempDir");
    // The folder is stored and shown in a saved log's settings, as before.
    tempDir_->setToolTip("Kept with the settings for compatibility; not used, as no repair writes temporary files");
    auto* tempMore = new QPushButton("...", page);
    tempMore->setObjectName("btnTempDir");
    tempMore->setToolTip("Select directory for temporary files");
    tempMore->setMaximumWidth(tempMore->fontMetrics().horizontalAdvance("...") +
                              4 * tempMore->fontMetrics().averageCharWidth());
    bufSize_ = new QSpinBox(page);
    bufSize_->setObjectName("udBufSize");
    bufSize_->setRange(kMinBufSize, kMaxBufSize);
    bufSize_->setWrapping(false);
    bufSize_->setGroupSeparatorShown(false);
    if (QLineEdit* edit = bufSize_->findChild<QLineEdit*>()) edit->setObjectName("txtBufSize");

    grid->addWidget(BuddyLabel(kTempDirLabel, tempDir_, "labTempDir"), 0, 0, 1, 3);
    grid->addWidget(tempDir_, 1, 0, 1, 2);
    grid->addWidget(tempMore, 1, 2);
    grid->setRowMinimumHeight(2, fontMetrics().lineSpacing());
    // Alt+B is the Batch Repair tab's; the saved log keeps the label as it is.
    grid->addWidget(BuddyLabel(WithMnemonic(kBufSizeLabel, "Size"), bufSize_, "labBufSize"), 3, 0, 1, 3);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(bufSize_);
    auto* bytes = new QLabel("Bytes", page);
    bytes->setObjectName("labBytes");
    sizeRow->addWidget(bytes);
    sizeRow->addStretch(1);
    grid->addLayout(sizeRow, 4, 0, 1, 3);
    grid->setRowStretch(5, 1);
    grid->setColumnStretch(1, 1);

    connect(tempDir_, &QLineEdit::textChanged, this, [this](const QString& text) { options_.SetTempDir(FromQ(text)); });
    connect(bufSize_, &QSpinBox::valueChanged, this, [this](int value) { options_.SetBufSize(value); });
    connect(tempMore, &QPushButton::clicked, this, &TMainForm::BrowseTempDir);
    return page;
}

QWidget* TMainForm::BuildAboutPage() {
    return AboutPage(ProgramIcon(program_.name), ToQ(program_.texts.applicationTitle), ToQ(platform::VersionText(2)));
}

void TMainForm::PageChanged(int index) {
    // The gauge and the animation belong to the two pages that run jobs.
    const bool runPage = index == 0 || index == 1;
    gaugePanel_->setVisible(runPage);
    animate_->setVisible(runPage);
}

void TMainForm::SourceEdited() {
    const RepairFields fields = SourceChanged(program_, FromQ(source_->text()), FromQ(destination_->text()),
                                              proposedDestination_, options_.Checked(OptionBox::PlainTar));
    if (FromQ(destination_->text()) != fields.destination) {
        proposedDestination_ = fields.destination;
        destination_->setText(ToQ(fields.destination));
    } else if (destination_->text().isEmpty()) {
        proposedDestination_.clear();
    }
    repair_->setEnabled(fields.repairEnabled);
}

void TMainForm::DestinationEdited() {
    repair_->setEnabled(DestinationChanged(FromQ(source_->text()), FromQ(destination_->text())));
}

void TMainForm::BrowseSource() {
    QFileDialog dialog(this, "Open");
    dialog.setObjectName("OpenDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    const QStringList filters = NameFilters(program_.texts.fileFilter);
    dialog.setNameFilters(filters);
    if (openFilterIndex_ >= 1 && openFilterIndex_ <= filters.size())
        dialog.selectNameFilter(filters[openFilterIndex_ - 1]);
    const std::string start = platform::StartFolder(FromQ(source_->text().trimmed()));
    if (!start.empty()) dialog.setDirectory(ToQ(start));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    openFilterIndex_ = static_cast<int32_t>(filters.indexOf(dialog.selectedNameFilter()) + 1);
    if (openFilterIndex_ < 1) openFilterIndex_ = 1;
    source_->setText(dialog.selectedFiles().first());
}

void TMainForm::BrowseDestination() {
    const std::string filter = SaveFilterOf(program_);
    QFileDialog dialog(this, "Save As");
    dialog.setObjectName("SaveDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(filter);
    dialog.setNameFilters(filters);
    const std::string start = platform::StartFolder(FromQ(destination_->text().trimmed()));
    if (!start.empty()) dialog.setDirectory(ToQ(start));
    dialog.selectFile(QString());
    if (saveFilterIndex_ >= 1 && saveFilterIndex_ <= filters.size())
        dialog.selectNameFilter(filters[saveFilterIndex_ - 1]);
    auto applyExtension = [&dialog, &filters, &filter](const QString& chosen) {
        dialog.setDefaultSuffix(ToQ(FilterDefaultExtension(filter, static_cast<int>(filters.indexOf(chosen)) + 1)));
    };
    applyExtension(dialog.selectedNameFilter());
    connect(&dialog, &QFileDialog::filterSelected, &dialog, applyExtension);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    saveFilterIndex_ = static_cast<int32_t>(filters.indexOf(dialog.selectedNameFilter()) + 1);
    if (saveFilterIndex_ < 1) saveFilterIndex_ = 1;
    destination_->setText(dialog.selectedFiles().first());
}

void TMainForm::SearchSource() {
    // The field holds one file, so only the first row is used; without rows it stays as it was.
    const auto rows = searchForm_.Run(false);
    if (rows.empty()) return;
    source_->setText(ToQ(SearchResultPath(rows.front().first, rows.front().second)));
}

void TMainForm::RepairClicked() {
    frontEnd_.RepairButtonClick(FromQ(source_->text()), FromQ(destination_->text()), CurrentSetting());
}

void TMainForm::BrowseTempDir() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, "Select directory for temporary files:", ToQ(platform::StartFolder(FromQ(tempDir_->text()))),
        QFileDialog::ShowDirsOnly);
    if (folder.isEmpty()) return;
    tempDir_->setText(folder.endsWith('/') ? folder : folder + '/');
}

void TMainForm::MirrorOptions() {
    for (auto& [box, check] : boxes_) {
        const BoxState& state = options_.Box(box);
        // Without the blocker setChecked would emit toggled, whose handler calls SetChecked and
        // MirrorOptions again in the middle of this loop.
        const QSignalBlocker blocker(check);
        check->setChecked(state.checked);
        check->setEnabled(state.enabled);
    }
}

TSetting TMainForm::CurrentSetting() const {
    TSetting setting = options_.Collect();
    setting.OpenFilterIndex = openFilterIndex_;
    setting.SaveFilterIndex = saveFilterIndex_;
    return setting;
}

bool TMainForm::RunCommandLine(const std::vector<std::string>& arguments) {
    const WindowCommandLine line = ParseWindowCommandLine(arguments);
    if (!line.any) return false;
    keepStoredOptions_ = line.openOnly;
    // The desktop's menu starts the program with its switch alone.
    if (line.openOnly && !line.hasSource) return false;
    std::error_code error;
    if (!line.hasSource || !std::filesystem::is_regular_file(line.source, error)) {
        ShowMessage(this, Format(kCannotOpenFile, {line.source}), text::kCaptionError);
        return false;
    }
    source_->setText(ToQ(line.source));
    if (line.openOnly) {
        // The desktop's start: the archive waits for Start, the options as
        // they were.
        SourceEdited();
        pages_->setCurrentIndex(0);
        return false;
    }
    // Without the O switch the option goes off, and is saved so.
    if (auto it = boxes_.find(OptionBox::OpenFixed); it != boxes_.end()) it->second->setChecked(line.openFixed);
    SourceEdited();
    pages_->setCurrentIndex(0);
    RepairClicked();
    return line.endWhenDone;
}

// JobUi

void TMainForm::SetRepairCaption(const std::string& caption) {
    repair_->setText(ToQ(caption));
    const bool wasRunning = stopCaption_;
    stopCaption_ = caption == text::kStopRepairCaption;
    // The controls are settled before the run's result is shown: the next
    // box or result window is that result.
    resultDue_ = wasRunning && !stopCaption_;
    if (stopCaption_) {
        // A new single-file run: no reason known yet, and its log is the one saved.
        runReason_.clear();
        runError_.clear();
        batchLog_ = false;
        batchLines_.clear();
    }
    CloseWhenIdle();
}

const std::vector<std::string>& TMainForm::LogLines() const { return log_->Lines(); }

void TMainForm::ClearLog() {
    log_->Clear();
    // repaint draws the empty box immediately; an update would wait for the next round of events,
    // which a busy job may delay.
    log_->viewport()->repaint();
}

void TMainForm::AppendLogLine(const std::string& line) {
    // The batch clears the log box as it ends; Save Log still saves it.
    if (BatchRunning()) batchLines_.push_back(line);
    // Lines come into sight together at the next pump, so that a run of
    // many lines costs one scroll per pump, not one per line.
    log_->Append(line);
    if (!flushArmed_) {
        flushArmed_ = true;
        QTimer::singleShot(0, this, [this] { FlushLog(); });
    }
}

void TMainForm::FlushLog() {
    // ProcessMessages may flush ahead of the timer. The flag is cleared then too, so the next line
    // arms a new timer, and the older one may find nothing left to reveal.
    flushArmed_ = false;
    log_->Reveal();
}

void TMainForm::SetGauge(int percent) {
    // QProgressBar ignores a value outside its range, here 0 to 100, and the gauge then keeps its
    // last state.
    if (gauge_->value() != percent) gauge_->setValue(percent);
}

void TMainForm::SetProgressText(const std::string& text) { progressLine_->setText(ToQ(text)); }

void TMainForm::SetAnimation(bool running) {
    if (running && !stopCaption_) {
        // A batch starts: its lines are the ones Save Log saves from now on.
        batchLines_.clear();
        batchLog_ = true;
    }
    animating_ = running;
    animate_->SetActive(running);
    // The single-file job stops the animation when the engine returns, just
    // before its result; a batch when it has shown its end box.
    if (running)
        notice_->Started();
    else
        notice_->Ended();
    if (!running) FlushLog();
    CloseWhenIdle();
}

bool TMainForm::AskOverwrite(const std::string& question) {
    // The user should see the lines that led to the question while the box waits for an answer.
    FlushLog();
    return AskYesNo(this, question, text::kCaptionConfirm);
}

void TMainForm::ShowMessageBox(const std::string& text, const std::string& caption) {
    // A batch's end box comes while the run is still marked active.
    if (caption == text::kCaptionInformation) notice_->Ended();
    FlushLog();
    if (caption == text::kCaptionError && runError_.empty()) runError_ = text;
    // A batch goes on past a file it cannot repair: the row says why.
    if (BatchRunning() && caption == text::kCaptionError) return;
    // A window that is closing shows no more results; the log holds them.
    if (closePending_ && caption != text::kCaptionError) return;
    // The single-file job's result of a failed run: the error box, with the
    // reason under the result text (a stop is the user's own, and says what
    // it left).
    const bool runResult = resultDue_ && caption == text::kCaptionInformation;
    resultDue_ = false;
    if (runResult && text.rfind(text::kUserAborts, 0) != 0) {
        const std::string& reason = !runReason_.empty()  ? runReason_
                                    : !runError_.empty() ? runError_
                                                         : frontEnd_.EngineLastLine();
        ShowFailure(this, text, reason);
        return;
    }
    ShowMessage(this, text, caption);
}

void TMainForm::ShowFailureReason(const std::string& reason) {
    if (runReason_.empty()) runReason_ = reason;
}

void TMainForm::ShowResultWindow(const std::string& resultText, const std::string& sourcePath,
                                 const ReportTable* report) {
    resultDue_ = false;
    FlushLog();
    if (closePending_) return;
    gui::ShowResultWindow(this, program_, resultText, sourcePath, report, FromQ(destination_->text().trimmed()));
}

void TMainForm::OpenWithDefaultAction(const std::string& path) {
    if (closePending_) return;
    OpenOnDesktop(QUrl::fromLocalFile(ToQ(path)));
}

void TMainForm::ProcessMessages() {
    // Some engines pump every few thousand bytes; the window's events are
    // handled at most every kPumpIntervalMs, which keeps it responsive and
    // costs the run next to nothing.
    if (pumpClock_.isValid() && pumpClock_.elapsed() < kPumpIntervalMs) return;
    pumpClock_.start();
    FlushLog();
    // Handlers run inside the job's call here: a click on the repair button or a close request
    // reaches the front end while the run is still on the stack. Nothing reached from here may
    // destroy the window.
    QCoreApplication::processEvents();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Closing during a run asks first; a close that has been decided
    // already (StopAndClose, the end after a stopped run) does not.
    if (RunActive() && !closePending_ && !AskYesNo(this, kStopRepairQuestion)) {
        event->ignore();
        return;
    }
    if (RunActive()) {
        // The run is asked to stop and ends on its own (its unfinished
        // output is removed); the window closes once it has.
        closePending_ = true;
        frontEnd_.RequestStop();
        event->ignore();
        return;
    }
    event->accept();
}

void TMainForm::StopAndClose() {
    if (RunActive()) {
        closePending_ = true;
        frontEnd_.RequestStop();
    }
    close();
}

void TMainForm::CloseWhenIdle() {
    // Called after each change of the two run flags, so it acts when the last of them drops: with
    // the animation stopped but the stop caption still shown, nothing happens yet. The timer puts
    // the close off until the job's callback has returned to the event loop.
    if (closePending_ && !RunActive())
        QTimer::singleShot(0, this, [this] {
            // Cleared before close(), which enters closeEvent again: that accepts when no run is
            // active, or sets the flag anew if another has started.
            closePending_ = false;
            close();
        });
}

}  // namespace qm::gui

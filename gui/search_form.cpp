// The file search window: its controls, the result list over a small
// table model, and the window side of the search session, which makes
// every decision.
#include "gui/search_form.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>

#include "frontend/file_search.h"
#include "frontend/strings.h"
#include "gui/message_box.h"
#include "gui/pictures.h"
#include "gui/qt_text.h"
#include "gui/window_place.h"
#include "platform/start_folder.h"
#include "platform/system_info.h"

namespace qm::gui {

namespace {

using search::FoundRecord;
using search::LocalDateTime;

// The column order is fixed in several places: AddRow fills the cells in it, data and headerData
// align column 2 to the right, and the constructor treats columns from 3 on as times. A new or
// moved column needs all of them changed together.
constexpr int kColumns = 6;
constexpr const char* kHeadings[kColumns] = {"Name",    "Directory",     "Size(bytes)",
                                             "Created", "Last Accessed", "Last Modified"};
// Column widths in characters of the desktop's font.
constexpr int kColumnChars[kColumns] = {22, 30, 9, 17, 19, 19};

// One result row as the list shows it, with the folder and name it hands back.
struct ResultRow {
    // Folder and name are kept as the search gave them, beside their display texts, so
    // SelectedRows can hand them back without converting from a cell.
    std::string folder;
    std::string name;
    std::array<QString, kColumns> cells;
};

// The result list's rows, one record each; no item per cell.
class ResultModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // A row has no children: for a valid parent both counts are 0, which keeps the tree view a
    // flat table.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || static_cast<size_t>(index.row()) >= rows_.size()) return {};
        // The tooltip repeats the cell's text, because the view shortens long names and folders in
        // their middle when the column is too narrow.
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return rows_[static_cast<size_t>(index.row())].cells[static_cast<size_t>(index.column())];
        if (role == Qt::TextAlignmentRole && index.column() == 2)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= kColumns) return {};
        if (role == Qt::DisplayRole) return ToQ(kHeadings[section]);
        if (role == Qt::TextAlignmentRole && section == 2)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // The reset makes the view drop its selection and its indexes along with the rows. Without it
    // the view would go on asking for rows that are gone.
    void Clear() {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }
    // Adds the row at the end, so its number is the size before the insertion: with 3 rows held,
    // the new one is row 3. The begin and end calls must enclose the change, as the view updates
    // itself from them.
    void Append(ResultRow row) {
        const int at = static_cast<int>(rows_.size());
        beginInsertRows({}, at, at);
        rows_.push_back(std::move(row));
        endInsertRows();
    }
    // Unchecked: i must be a row the model holds now. The reference is good only until the next
    // Append or Clear, since either can move or destroy the rows.
    const ResultRow& Row(size_t i) const { return rows_[i]; }

private:
    std::vector<ResultRow> rows_;
};

// A size field: editing keys (character codes below 32) and digits pass,
// any other character beeps and is dropped.
class SizeEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const QString text = event->text();
        // Keys such as the arrows carry no text, so emptiness is tested before the first character
        // is read. A dropped key is marked as accepted, or it would travel on to the parent
        // widget.
        if (!text.isEmpty() && text[0].unicode() >= 32 && !(text[0] >= '0' && text[0] <= '9')) {
            QApplication::beep();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

QDate ToQDate(const LocalDateTime& t) { return QDate(t.year, t.month, t.day); }
QTime ToQTime(const LocalDateTime& t) { return QTime(t.hour, t.minute, t.second, t.millisecond); }
// Fills both halves whatever the picker shows: a date picker also passes on its unseen time of
// day, and a time picker its unseen date.
LocalDateTime FromPicker(const QDateTimeEdit* picker) {
    const QDateTime v = picker->dateTime();
    const QDate d = v.date();
    const QTime t = v.time();
    return LocalDateTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()};
}

// The constructor measures a sample time through this function too, so the width of the time
// columns follows the format of the cells.
QString Cell(const LocalDateTime& t) { return ToQ(search::FormatLocalDateTime(t)); }

// A status panel: a long folder is shortened in its middle instead of
// widening the window.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 4, QLabel::minimumSizeHint().height()};
    }
    // The preferred size must be small as well, or the layout would still ask for the whole text's
    // width. The panels get their room from the minimum width and the stretch set in the
    // constructor.
    QSize sizeHint() const override { return minimumSizeHint(); }

protected:
    // The text is shortened at each paint from the full one, which the label keeps, so a wider
    // window shows the missing middle again.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
    }
};

QLabel* BoldLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// The four pickers of one date group.
struct DatePickers {
    QCheckBox* check = nullptr;
    QWidget* group = nullptr;
    QDateEdit* fromDate = nullptr;
    QTimeEdit* fromTime = nullptr;
    QDateEdit* toDate = nullptr;
    QTimeEdit* toTime = nullptr;

    // All four pickers are read even when the group is switched off; the checked flag goes along
    // to tell the two cases apart.
    search::DateGroup Read() const {
        search::DateGroup g;
        g.checked = check->isChecked();
        g.fromDate = FromPicker(fromDate);
        g.fromTime = FromPicker(fromTime);
        g.toDate = FromPicker(toDate);
        g.toTime = FromPicker(toTime);
        return g;
    }
};

}  // namespace

// The session decides and this struct acts. Buttons call the session, with ReadInputs supplying
// the search's inputs, and the session calls back through SearchUi to change rows, panels and
// buttons. The widgets belong to their Qt parents; the pointers here are only for reaching them
// and stay null until the constructor or a Build method has made the control.
struct TSearchForm::Impl : search::SearchUi {
    explicit Impl(TSearchForm& window) : form(window) {}

    TSearchForm& form;
    std::optional<search::SearchSession> session;  // made once the controls exist

    QComboBox* fileName = nullptr;
    QComboBox* directory = nullptr;
    QCheckBox* recurse = nullptr;
    std::array<DatePickers, 3> dates;  // created, last accessed, modified
    QCheckBox* minSizeCheck = nullptr;
    QCheckBox* maxSizeCheck = nullptr;
    QLineEdit* minSize = nullptr;
    QLineEdit* maxSize = nullptr;
    QCheckBox* attrCheck = nullptr;
    QGroupBox* attrGroup = nullptr;
    QListWidget* attrBox = nullptr;
    QPushButton* searchNow = nullptr;
    QPushButton* stopSearch = nullptr;
    TAnimate* animate = nullptr;
    QTreeView* list = nullptr;
    ResultModel* model = nullptr;
    std::array<QLabel*, 2> panels{};

    search::SearchInputs ReadInputs() const {
        search::SearchInputs in;
        // The mask is the item's data; the text shown in the box is only its description.
        in.fileMask = FromQ(fileName->currentData().toString());
        // The text is compared, not the index, because the box is editable and its index can stay
        // at 0 while the user types a folder. Typing the first item's exact text counts as
        // choosing it.
        in.localDrivesSelected = directory->count() > 0 && directory->currentText() == directory->itemText(0);
        in.directoryText = FromQ(directory->currentText());
        in.recurse = recurse->isChecked();
        in.minSizeChecked = minSizeCheck->isChecked();
        in.minSizeText = FromQ(minSize->text());
        in.maxSizeChecked = maxSizeCheck->isChecked();
        in.maxSizeText = FromQ(maxSize->text());
        in.created = dates[0].Read();
        in.accessed = dates[1].Read();
        in.modified = dates[2].Read();
        in.attributesChecked = attrCheck->isChecked();
        // The ticked bits are joined: with Hidden and System ticked, both kHidden and kSystem are
        // set. Ticks are collected even while the attribute box is off, and attributesChecked
        // carries that state.
        for (int i = 0; i < attrBox->count(); ++i)
            if (attrBox->item(i)->checkState() == Qt::Checked)
                in.attributes |= attrBox->item(i)->data(Qt::UserRole).toUInt();
        return in;
    }

    // The enabling handlers: each check box switches its own controls.
    void EnableControls() {
        // Only the dependent fields are disabled. The check boxes lie outside what they switch, so
        // each one can be switched on again.
        for (auto& d : dates) d.group->setEnabled(d.check->isChecked());
        minSize->setEnabled(minSizeCheck->isChecked());
        maxSize->setEnabled(maxSizeCheck->isChecked());
        attrGroup->setEnabled(attrCheck->isChecked());
    }

    std::vector<std::pair<std::string, std::string>> SelectedRows() const {
        std::vector<int> rows;
        for (const QModelIndex& i : list->selectionModel()->selectedRows()) rows.push_back(i.row());
        // The selection need not come in the list's order. If row 5 was clicked first and row 2
        // added to it, the result still gives row 2 before row 5.
        std::sort(rows.begin(), rows.end());
        std::vector<std::pair<std::string, std::string>> out;
        for (int r : rows)
            out.emplace_back(model->Row(static_cast<size_t>(r)).folder, model->Row(static_cast<size_t>(r)).name);
        return out;
    }

    // SearchUi
    void SetSearching(bool searching) override {
        // The two buttons are always opposite. Search Now has to be off during a search, because
        // ProcessMessages lets clicks through and a second search could otherwise begin inside the
        // first.
        searchNow->setEnabled(!searching);
        stopSearch->setEnabled(searching);
        animate->SetActive(searching);
    }
    void ClearRows() override { model->Clear(); }
    // Every cell is turned into text once, here, so painting and scrolling format nothing. The
    // size is plain digits without separators: 1234567 shows as "1234567".
    void AddRow(const FoundRecord& r) override {
        ResultRow row;
        row.folder = r.folder;
        row.name = r.name;
        row.cells = {ToQ(r.name),     ToQ(r.folder),    QString::number(r.size),
                     Cell(r.created), Cell(r.accessed), Cell(r.modified)};
        model->Append(std::move(row));
    }
    void SetStatus(int panel, const std::string& text) override {
        // Any other panel number is ignored, which keeps the index inside the array.
        if (panel >= 0 && panel < 2) panels[static_cast<size_t>(panel)]->setText(ToQ(text));
    }
    void ShowMessage(const std::string& text, const std::string& caption) override {
        // The qualifier is needed: inside this struct the bare name finds this member, which takes
        // no parent window.
        gui::ShowMessage(&form, text, caption);
    }
    bool Confirm(const std::string& question) override {
        // Closing during a search is a warning, answered Yes or No.
        QMessageBox box(QMessageBox::Warning, text::kCaptionConfirm, ToQ(question), QMessageBox::Yes | QMessageBox::No,
                        &form);
        box.setObjectName("MessageBox");
        box.setDefaultButton(QMessageBox::Yes);
        // Only Yes confirms; a box dismissed in any other way counts as No.
        return box.exec() == QMessageBox::Yes;
    }
    // A search runs in the window's own thread, so this is how a click on Stop Search, Cancel or
    // the close box gets handled before it ends. Those handlers then run inside the SearchNow
    // call, and code around it must expect the session's state to change here.
    void ProcessMessages() override { QCoreApplication::processEvents(); }
    // Tag 1 stands for a choice made, the value Run tests as well; any other tag closes the window
    // as rejected. It calls done and not reject, because this window's reject leads back into the
    // session.
    void CloseWindow() override {
        // A modal show returns once Search Now has returned, since the
        // window's event loop ends only when control gets back to it.
        form.done(session->Tag() == 1 ? QDialog::Accepted : QDialog::Rejected);
    }

    void BuildGeneralPage(QWidget* page, const ProgramProfile& program);
    void BuildDatePage(QWidget* page);
    void BuildSizePage(QWidget* page);
};

// Needs the session, which supplies the drives for the first item of the folder box. Each filter
// entry becomes one item, with its description shown and its mask stored as data for ReadInputs.
void TSearchForm::Impl::BuildGeneralPage(QWidget* page, const ProgramProfile& program) {
    auto* nameLabel = new QLabel("Search for files n&amed:", page);
    nameLabel->setObjectName("LMDSimpleLabel2");
    fileName = new QComboBox(page);
    fileName->setObjectName("cmbFileName");
    for (const auto& entry : search::ParseFilter(program.texts.searchFilter))
        fileName->addItem(ToQ(entry.description), ToQ(entry.mask));
    fileName->setCurrentIndex(0);
    nameLabel->setBuddy(fileName);

    auto* lookLabel = new QLabel("&Look in:", page);
    lookLabel->setObjectName("Label1");
    directory = new QComboBox(page);
    directory->setObjectName("cmbDirectory");
    directory->setEditable(true);
    // Enter must not add the typed folder to the list. The drive item has to stay at index 0,
    // where ReadInputs compares against it.
    directory->setInsertPolicy(QComboBox::NoInsert);
    // The box asks for room for about twenty characters instead of for its longest item, so a long
    // list of drives does not widen the page.
    directory->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    directory->setMinimumContentsLength(20);
    directory->addItem(ToQ(search::LocalHarddrivesItem(session->LocalDrives())));
    directory->setCurrentIndex(0);
    lookLabel->setBuddy(directory);
    auto* browse = new QPushButton("&Browse ...", page);
    browse->setObjectName("LMDDockSpeedButton1");
    browse->setAutoDefault(false);
    QObject::connect(browse, &QPushButton::clicked, &form, [this] {
        QFileDialog dialog(&form);
        dialog.setObjectName("FolderDialog");
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // The folder typed, or the drive list item, which names none.
        const std::string start = platform::StartFolder(FromQ(directory->currentText()));
        if (!start.empty()) dialog.setDirectory(ToQ(start));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
        // The index is cleared first because that also empties the edit field; in the other order
        // the chosen folder would be wiped out. Afterwards the text differs from the drive item,
        // so ReadInputs takes it as a folder.
        directory->setCurrentIndex(-1);
        directory->setEditText(dialog.selectedFiles().first());
    });

    recurse = new QCheckBox("Search &Subfolders", page);
    recurse->setObjectName("RecurseSubDirs");
    recurse->setChecked(true);

    auto* grid = new QGridLayout(page);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(fileName, 0, 1, 1, 2);
    grid->addWidget(lookLabel, 1, 0);
    grid->addWidget(directory, 1, 1);
    grid->addWidget(browse, 1, 2);
    grid->addWidget(recurse, 2, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
}

// Builds the three groups in one loop. The order of kNames is the order of dates, and ReadInputs
// relies on it: 0 is created, 1 accessed, 2 modified.
void TSearchForm::Impl::BuildDatePage(QWidget* page) {
    struct Names {
        const char *check, *group, *caption, *minDate, *minTime, *maxDate, *maxTime;
    };
    constexpr Names kNames[3] = {
        {"cbCreated", "gbCreated", "File C&reated Time", "MinC", "MinCT", "MaxC", "MaxCT"},
        {"cbAccessed", "gbAccessed", "File Last Acc&essed Time", "MinA", "MinAT", "MaxA", "MaxAT"},
        {"cbModified", "gbModified", "File &Modified Time", "MinM", "MinMT", "MaxM", "MaxMT"},
    };
    auto* grid = new QGridLayout(page);
    for (size_t k = 0; k < 3; ++k) {
        const Names& n = kNames[k];
        DatePickers& d = dates[k];
        d.check = new QCheckBox(n.caption, page);
        d.check->setObjectName(n.check);
        // The group is frameless: lines between the three keep the page compact.
        d.group = new QWidget(page);
        d.group->setObjectName(n.group);
        auto date = [&](const char* name) {
            // A date picker holds a time of day too; only its day counts.
            auto* e = new QDateEdit(d.group);
            // The start value is set with its time of day, since FromPicker reads that part as
            // well; setting the date alone would not carry it over.
            e->setDateTime(QDateTime(ToQDate(search::kPickerDateStart), ToQTime(search::kPickerDateStart)));
            e->setObjectName(name);
            e->setCalendarPopup(true);
            return e;
        };
        auto time = [&](const char* name) {
            auto* e = new QTimeEdit(ToQTime(search::kPickerTimeStart), d.group);
            e->setObjectName(name);
            e->setDisplayFormat("HH:mm:ss");
            return e;
        };
        d.fromDate = date(n.minDate);
        d.fromTime = time(n.minTime);
        d.toDate = date(n.maxDate);
        d.toTime = time(n.maxTime);
        auto* pickers = new QGridLayout(d.group);
        pickers->setContentsMargins(0, 0, 0, 0);
        pickers->addWidget(new QLabel("From:", d.group), 0, 0);
        pickers->addWidget(d.fromDate, 0, 1);
        pickers->addWidget(d.fromTime, 0, 2);
        pickers->addWidget(new QLabel("To:", d.group), 1, 0);
        pickers->addWidget(d.toDate, 1, 1);
        pickers->addWidget(d.toTime, 1, 2);
        // Groups take the even grid rows and the lines the odd rows between them. For k = 1 the
        // group is in row 2 with its line in row 1, for k = 2 in rows 4 and 3; the first has no
        // line. Row 5, below them all, takes the spare height.
        const int row = static_cast<int>(k) * 2;
        if (k > 0) {
            auto* line = new QFrame(page);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            grid->addWidget(line, row - 1, 0, 1, 2);
        }
        grid->addWidget(d.check, row, 0, Qt::AlignTop);
        grid->addWidget(d.group, row, 1, Qt::AlignLeft);
        QObject::connect(d.check, &QCheckBox::toggled, &form, [this] { EnableControls(); });
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(5, 1);
}

void TSearchForm::Impl::BuildSizePage(QWidget* page) {
    auto* sizeGroup = new QGroupBox("File Size", page);
    sizeGroup->setObjectName("GroupBox1");
    minSizeCheck = new QCheckBox("At &least", sizeGroup);
    minSizeCheck->setObjectName("cbFileMinSize");
    maxSizeCheck = new QCheckBox("At mo&st", sizeGroup);
    maxSizeCheck->setObjectName("cbFileMaxSize");
    minSize = new SizeEdit("0", sizeGroup);
    minSize->setObjectName("txtMinSize");
    maxSize = new SizeEdit("0", sizeGroup);
    maxSize->setObjectName("txtMaxSize");
    for (QLineEdit* e : {minSize, maxSize}) {
        e->setAlignment(Qt::AlignRight);
        // Eleven digits fit in sight at any font, with 12 pixels more for the frame and margins.
        // This is a width, not a limit on the input.
        e->setMinimumWidth(e->fontMetrics().horizontalAdvance(QString(11, '9')) + 12);
    }
    auto* sizeGrid = new QGridLayout(sizeGroup);
    sizeGrid->addWidget(minSizeCheck, 0, 0);
    sizeGrid->addWidget(minSize, 0, 1);
    sizeGrid->addWidget(new QLabel("bytes", sizeGroup), 0, 2);
    sizeGrid->addWidget(maxSizeCheck, 1, 0);
    sizeGrid->addWidget(maxSize, 1, 1);
    sizeGrid->addWidget(new QLabel("bytes", sizeGroup), 1, 2);
    QObject::connect(minSizeCheck, &QCheckBox::toggled, &form, [this] { EnableControls(); });
    QObject::connect(maxSizeCheck, &QCheckBox::toggled, &form, [this] { EnableControls(); });

    attrCheck = new QCheckBox("File &Attributes", page);
    attrCheck->setObjectName("cbFileAttr");
    attrGroup = new QGroupBox(page);
    attrGroup->setObjectName("gbFileAttr");
    attrBox = new QListWidget(attrGroup);
    attrBox->setObjectName("AttrBox");
    constexpr std::pair<const char*, unsigned> kAttributes[] = {{"ReadOnly", search::kReadOnly},
                                                                {"Hidden", search::kHidden},
                                                                {"System", search::kSystem},
                                                                {"Archive", search::kArchive}};
    for (const auto& [caption, bit] : kAttributes) {
        auto* item = new QListWidgetItem(caption, attrBox);
        // The items can be ticked but not selected, so the tick is the only state a row shows and
        // the only one ReadInputs looks at.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        // The bit travels with its item, so ReadInputs depends neither on the captions nor on
        // their order.
        item->setData(Qt::UserRole, bit);
    }
    // Exactly as high as its four items.
    attrBox->setFixedHeight(attrBox->sizeHintForRow(0) * attrBox->count() + 2 * attrBox->frameWidth());
    auto* attrLayout = new QVBoxLayout(attrGroup);
    attrLayout->addWidget(attrBox);
    QObject::connect(attrCheck, &QCheckBox::toggled, &form, [this] { EnableControls(); });

    auto* attrColumn = new QVBoxLayout;
    attrColumn->addWidget(attrCheck);
    attrColumn->addWidget(attrGroup);
    attrColumn->addStretch(1);
    auto* sizeColumn = new QVBoxLayout;
    sizeColumn->addWidget(sizeGroup);
    sizeColumn->addStretch(1);
    auto* row = new QHBoxLayout(page);
    row->addLayout(sizeColumn, 1);
    row->addLayout(attrColumn, 1);
}

TSearchForm::TSearchForm(const ProgramProfile& program, QWidget* parent)
    : QDialog(parent), impl_(std::make_unique<Impl>(*this)) {
    Impl& d = *impl_;
    setObjectName("SearchForm");
    setWindowTitle(ToQ(program.texts.searchCaption));
    setWindowIcon(ProgramIcon(program.name));
    setSizeGripEnabled(true);

    // The results first: the session clears them as it starts.
    d.model = new ResultModel(this);
    d.list = new QTreeView(this);
    d.list->setObjectName("fl");
    d.list->setModel(d.model);
    d.list->setRootIsDecorated(false);
    d.list->setItemsExpandable(false);
    d.list->setUniformRowHeights(true);
    d.list->setTextElideMode(Qt::ElideMiddle);
    d.list->setAllColumnsShowFocus(true);
    d.list->setSelectionBehavior(QAbstractItemView::SelectRows);
    d.list->setSelectionMode(QAbstractItemView::SingleSelection);
    d.list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    const int charWidth = d.list->fontMetrics().averageCharWidth();
    // Wide enough for the heading and, for the times, a whole time of
    // this locale, whatever the font.
    const QFontMetrics headingFont(d.list->header()->font());
    const int timeWidth = d.list->fontMetrics().horizontalAdvance(Cell(search::kPickerDateStart));
    // Takes the larger of the two widths, then adds two characters as margin. For the size column,
    // with characters 8 pixels wide, 9 of them make 72; a heading of 80 pixels wins, and the
    // column becomes 80 + 16 = 96.
    for (int c = 0; c < kColumns; ++c) {
        int width = std::max(charWidth * kColumnChars[c], headingFont.horizontalAdvance(ToQ(kHeadings[c])));
        if (c >= 3) width = std::max(width, timeWidth);
        d.list->header()->resizeSection(c, width + 2 * charWidth);
    }
    auto* status = new QStatusBar(this);
    status->setObjectName("StatusBar");
    status->setSizeGripEnabled(false);
    for (size_t i = 0; i < 2; ++i) {
        d.panels[i] = new ElidedLabel(status);
        d.panels[i]->setObjectName(QString("StatusPanel%1").arg(i));
    }
    // The first panel keeps room for about 18 characters; the second has the stretch and takes
    // what is left, shortening its text to fit.
    d.panels[0]->setMinimumWidth(charWidth * 18);
    status->addWidget(d.panels[0]);
    status->addWidget(d.panels[1], 1);
    // The place in the order matters. The session gets d as its SearchUi, so the model and both
    // panels must exist before it, and BuildGeneralPage below asks it for the drives. The search
    // buttons and the animation are still null here, so SetSearching must not be called while the
    // session is being constructed.
    d.session.emplace(d, search::LocalDriveList(platform::LocalFixedDrives()));

    auto* pages = new QTabWidget(this);
    pages->setObjectName("pcSearch");
    // A doubled ampersand shows as one; a single one marks the shortcut letter.
    const char* kPages[3][2] = {
        {"TabSheet1", "&General"}, {"TabSheet2", "&Date && Time"}, {"TabSheet3", "Si&ze && Attributes"}};
    QWidget* page[3];
    for (int i = 0; i < 3; ++i) {
        page[i] = new QWidget(pages);
        page[i]->setObjectName(kPages[i][0]);
        pages->addTab(page[i], kPages[i][1]);
    }
    d.BuildGeneralPage(page[0], program);
    d.BuildDatePage(page[1]);
    d.BuildSizePage(page[2]);
    pages->setCurrentIndex(0);

    d.searchNow = new QPushButton("Search &Now", this);
    d.searchNow->setObjectName("Button1");
    d.searchNow->setDefault(true);
    d.stopSearch = new QPushButton("Sto&p Search", this);
    d.stopSearch->setObjectName("Button2");
    // The starting state for a window without a running search; SetSearching switches both buttons
    // from here on.
    d.stopSearch->setEnabled(false);
    // In a dialog, a push button with the focus would otherwise become the default one and take
    // Enter away from Search Now.
    d.stopSearch->setAutoDefault(false);
    d.animate = new TAnimate(program.name, this);
    d.animate->setObjectName("Animate");
    // The inputs are read at the click into an object of their own, so changing a control while
    // the search runs does not alter them.
    connect(d.searchNow, &QPushButton::clicked, this, [this] { impl_->session->SearchNow(impl_->ReadInputs()); });
    connect(d.stopSearch, &QPushButton::clicked, this, [this] { impl_->session->StopSearch(); });

    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("btnOK");
    ok->setAutoDefault(false);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("btnCancel");
    cancel->setAutoDefault(false);
    // The box puts the two buttons in the platform's usual order by their roles; its own accepted
    // and rejected signals are not used.
    auto* okCancel = new QDialogButtonBox(this);
    okCancel->addButton(ok, QDialogButtonBox::AcceptRole);
    okCancel->addButton(cancel, QDialogButtonBox::RejectRole);
    // The buttons go to the session, not straight to the dialog's result.
    connect(ok, &QPushButton::clicked, this,
            [this] { impl_->session->Ok(static_cast<size_t>(impl_->list->selectionModel()->selectedRows().size())); });
    connect(cancel, &QPushButton::clicked, this, [this] { impl_->session->Cancel(); });

    auto* side = new QVBoxLayout;
    side->addWidget(d.searchNow);
    side->addWidget(d.stopSearch);
    side->addSpacing(8);
    side->addWidget(d.animate, 0, Qt::AlignHCenter);
    side->addStretch(1);
    auto* options = new QHBoxLayout;
    options->addWidget(pages, 1);
    options->addLayout(side);

    auto* resultsLabel = BoldLabel("Search Results:", this);
    resultsLabel->setBuddy(d.list);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(status, 1);
    bottom->addWidget(okCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(BoldLabel("Search Options:", this));
    layout->addLayout(options);
    layout->addWidget(resultsLabel);
    layout->addWidget(d.list, 1);
    layout->addLayout(bottom);

    // Called once by hand, because the toggled signal comes only with a change and the boxes start
    // unchecked. It reaches into all three pages, so it must follow the Build calls.
    d.EnableControls();
    // 640 x 520, at least 640 x 480, centred; on a screen with less room
    // (a small one, or at scale 2) no more than the screen allows, down to
    // what the layout needs.
    const QSize room = screen() != nullptr ? screen()->availableGeometry().size() : QSize(640, 520);
    // With 1920 x 1080 available, nine tenths are 1728 x 972 and the minimum stays 640 x 480; with
    // 600 x 400 it drops to 540 x 360. The layout's own minimum is applied last, so it wins even
    // over the screen.
    setMinimumSize(QSize(640, 480).boundedTo(room * 9 / 10).expandedTo(layout->minimumSize()));
    PlaceWindowSize(this, WindowPlace{0, 0, 640, 520});
}

// Defined here, where Impl is complete, as the unique_ptr needs that to delete it. Impl goes
// before the controls, which the base class deletes as the window's children.
TSearchForm::~TSearchForm() = default;

// Shows the window modally and returns the folder and name of each selected row, in list order, or
// nothing unless the session's tag ends as 1. The same window can be run again: the inputs and the
// found rows are not cleared here.
std::vector<std::pair<std::string, std::string>> TSearchForm::Run(bool multiSelect) {
    Impl& d = *impl_;
    d.list->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
    // Rows selected in an earlier run with multiple selection can still be selected after the mode
    // changes; without this, a caller that wants one file could get several.
    if (!multiSelect && d.list->selectionModel()->selectedRows().size() > 1) d.list->clearSelection();
    // Must come before exec: a 1 left by an earlier run would make a cancelled one look like a
    // choice.
    d.session->SetTag(0);
    exec();
    if (d.session->Tag() != 1) return {};
    return d.SelectedRows();
}

void TSearchForm::closeEvent(QCloseEvent* event) {
    // The close box asks the session, which closes the window itself.
    event->ignore();
    // With the event ignored, the window stays open unless the session calls CloseWindow, so a
    // question put through Confirm can still be answered with No.
    impl_->session->Close();
}

void TSearchForm::reject() {
    // Esc is Cancel: through the session, reporting no choice.
    impl_->session->Cancel();
}

}  // namespace qm::gui

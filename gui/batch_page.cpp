// The Batch Repair page: a table model over the batch list, the page's
// buttons and keys, and the window side of the batch run.
#include "gui/batch_page.h"

#include <QAbstractTableModel>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <exception>

#include "frontend/file_search.h"
#include "frontend/strings.h"
#include "gui/message_box.h"
#include "gui/qt_text.h"
#include "gui/search_form.h"

namespace qm::gui {

namespace {

constexpr int kColumns = 4;
constexpr const char* kHeadings[kColumns] = {"Source File Name", "Target File Name", "Repair Status", "Reason"};
// Column widths in characters of the desktop's font, so they follow its size.
constexpr int kColumnChars[kColumns] = {20, 20, 15, 30};

// The rows of the list straight from the BatchList: no item per cell, so a
// list of thousands of files costs nothing beyond the list itself.
class BatchModel : public QAbstractTableModel {
public:
    explicit BatchModel(BatchList& list, QObject* parent) : QAbstractTableModel(parent), list_(list) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(list_.Size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : kColumns; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        if (!index.isValid() || static_cast<size_t>(index.row()) >= list_.Size()) return {};
        const BatchRow& row = list_.Row(static_cast<size_t>(index.row()));
        switch (index.column()) {
            case 0: return ToQ(row.source);
            case 1: return ToQ(row.target);
            case 2: return ToQ(ShownStatus(row));
            case 3: return ToQ(row.reason);
            default: return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
        return ToQ(kHeadings[section]);
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Adds a path unless the list has it; true when a row was added.
    bool Add(const std::string& path) {
        // The list's own rule, asked first: rows are announced before they come.
        for (const auto& row : list_.Rows())
            if (row.source == path) return false;
        const int at = static_cast<int>(list_.Size());
        beginInsertRows({}, at, at);
        const bool added = list_.Add(path);
        endInsertRows();
        return added;
    }
    // Any change made to the list outside the model.
    template <typename F>
    void Change(F&& change) {
        beginResetModel();
        change();
        endResetModel();
    }
    void RowChanged(size_t position) {
        if (position >= list_.Size()) return;
        const int r = static_cast<int>(position);
        emit dataChanged(index(r, 0), index(r, kColumns - 1), {Qt::DisplayRole});
    }

private:
    BatchList& list_;
};

// The list view; Delete (Shift+Delete) goes to the page, every other key
// keeps its usual meaning.
class BatchListView : public QTreeView {
public:
    std::function<void(bool shift)> onDelete;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Delete && onDelete) {
            onDelete((event->modifiers() & Qt::ShiftModifier) != 0);
            event->accept();
            return;
        }
        QTreeView::keyPressEvent(event);
    }
};

// Name filters of a file dialog from "desc|mask|desc|mask"; "*.*" means
// every file here, where names need no dot.
QStringList NameFilters(const std::string& filter) {
    QStringList out;
    for (const auto& entry : search::ParseFilter(filter)) {
        QStringList patterns;
        for (const QString& mask : ToQ(entry.mask).split(';', Qt::SkipEmptyParts)) {
            const QString m = mask.trimmed();
            patterns << (m == "*.*" ? QString("*") : m);
        }
        QString description = ToQ(entry.description);
        // The dialog takes the patterns from the last parentheses.
        const qsizetype open = description.lastIndexOf('(');
        if (open >= 0 && description.endsWith(')')) description.truncate(open);
        out << description.trimmed() + " (" + patterns.join(' ') + ")";
    }
    return out;
}

}  // namespace

struct TBatchPage::Impl {
    Impl(const ProgramProfile& profile, TRepairFrontEnd& frontEnd, JobUi& jobUi, TBatchPage& page, TSearchForm& search,
         std::function<TSetting()> readSetting, std::function<void(int32_t)> storeFilterIndex)
        : program(profile),
          job(frontEnd, jobUi, page),
          searchForm(search),
          currentSetting(std::move(readSetting)),
          storeOpenFilterIndex(std::move(storeFilterIndex)) {}

    const ProgramProfile& program;
    BatchList list;
    BatchJob job;
    TSearchForm& searchForm;
    std::function<TSetting()> currentSetting;
    std::function<void(int32_t)> storeOpenFilterIndex;
    BatchModel* model = nullptr;
    BatchListView* view = nullptr;
    QPushButton* repairButton = nullptr;

    // The options at this moment; the program's defaults when no reader was given.
    TSetting Setting() const { return currentSetting ? currentSetting() : DefaultSetting(program); }

    std::vector<size_t> SelectedRows() const {
        std::vector<size_t> rows;
        for (const QModelIndex& i : view->selectionModel()->selectedRows())
            rows.push_back(static_cast<size_t>(i.row()));
        return rows;
    }
};

TBatchPage::TBatchPage(const ProgramProfile& program, TRepairFrontEnd& frontEnd, JobUi& jobUi, TSearchForm& searchForm,
                       std::function<TSetting()> currentSetting, std::function<void(int32_t)> storeOpenFilterIndex,
                       QWidget* parent)
    : QWidget(parent),
      impl_(std::make_unique<Impl>(program, frontEnd, jobUi, *this, searchForm, std::move(currentSetting),
                                   std::move(storeOpenFilterIndex))) {
    Impl& d = *impl_;
    auto* label = new QLabel("&List of files to be repaired:", this);
    label->setObjectName("labFileList");

    d.view = new BatchListView;
    d.view->setParent(this);
    d.view->setObjectName("FileList");
    d.model = new BatchModel(d.list, this);
    d.view->setModel(d.model);
    d.view->setRootIsDecorated(false);
    d.view->setItemsExpandable(false);
    d.view->setUniformRowHeights(true);         // keeps long lists quick
    d.view->setTextElideMode(Qt::ElideMiddle);  // a long path keeps its file name
    d.view->setAllColumnsShowFocus(true);
    d.view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    d.view->setSelectionBehavior(QAbstractItemView::SelectRows);
    d.view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The columns share the list's width, whatever the window's size; a
    // tree view's last column would otherwise also take what is left over.
    d.view->header()->setStretchLastSection(false);
    d.view->header()->setMinimumSectionSize(d.view->fontMetrics().averageCharWidth() * 6);
    for (int c = 0; c < kColumns; ++c) {
        d.view->header()->resizeSection(c, d.view->fontMetrics().averageCharWidth() * kColumnChars[c]);
        d.view->header()->setSectionResizeMode(c, QHeaderView::Stretch);
    }
    d.view->onDelete = [this](bool shift) {
        Impl& p = *impl_;
        p.model->Change([&] { p.list.DeleteKey(shift, p.SelectedRows()); });
    };
    label->setBuddy(d.view);

    auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(ToQ(caption), this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        return b;
    };
    d.repairButton = button("btnRepairFiles", text::kStartRepairCaption);
    // Alt+A, R and S are the About and Repair tabs' and Start Repair's.
    QPushButton* add = button("btnAddFiles", "A&dd Files");
    QPushButton* search = button("btnSearchFiles", "Searc&h Files");
    QPushButton* remove = button("btnRemoveFiles", "Re&move Files");
    QPushButton* removeAll = button("btnRemoveAll", "R&emove All");

    // The list's buttons stay live during a run: the run reads each row
    // when it reaches it and never reads past the end of the list.
    connect(d.repairButton, &QPushButton::clicked, this, [this] { StartButtonClick(); });
    connect(add, &QPushButton::clicked, this, [this] { AddFilesClick(); });
    connect(search, &QPushButton::clicked, this, [this] {
        for (const auto& [folder, name] : impl_->searchForm.Run(true)) AddPath(search::RowPath(folder, name));
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        Impl& p = *impl_;
        p.model->Change([&] { p.list.Remove(p.SelectedRows()); });
    });
    connect(removeAll, &QPushButton::clicked, this, [this] {
        Impl& p = *impl_;
        p.model->Change([&] { p.list.Clear(); });
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(search);
    buttons->addWidget(remove);
    buttons->addWidget(removeAll);
    buttons->addStretch(1);
    buttons->addWidget(d.repairButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(d.view, 1);
    layout->addLayout(buttons);

    setTabOrder(d.view, add);
    setTabOrder(add, search);
    setTabOrder(search, remove);
    setTabOrder(remove, removeAll);
    setTabOrder(removeAll, d.repairButton);
}

TBatchPage::~TBatchPage() {
    // The view and its model read the list, which goes with impl_: they go first.
    delete impl_->view;
    delete impl_->model;
}

BatchList& TBatchPage::List() { return impl_->list; }

bool TBatchPage::AddPath(const std::string& path) { return impl_->model->Add(path); }

void TBatchPage::ListChanged() {
    impl_->model->Change([] {});
}

void TBatchPage::StartButtonClick() {
    Impl& d = *impl_;
    try {
        d.job.StartButtonClick(d.list, d.Setting());
    } catch (const std::exception& e) {
        ShowMessage(window(), e.what(), text::kCaptionError);
    }
}

void TBatchPage::AddFilesClick() {
    Impl& d = *impl_;
    QFileDialog dialog(window());
    dialog.setObjectName("OpenDialog");
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = NameFilters(d.program.texts.fileFilter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int32_t index = d.Setting().OpenFilterIndex;
        dialog.selectNameFilter(filters.value(index >= 1 && index <= filters.size() ? index - 1 : 0));
    }
    if (dialog.exec() != QDialog::Accepted) return;
    if (!filters.isEmpty()) {
        const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
        if (chosen >= 0 && d.storeOpenFilterIndex) d.storeOpenFilterIndex(static_cast<int32_t>(chosen + 1));
    }
    for (const QString& file : dialog.selectedFiles()) AddPath(FromQ(file));
}

void TBatchPage::SetBatchCaption(const std::string& caption) { impl_->repairButton->setText(ToQ(caption)); }

platform::OverwriteAnswer TBatchPage::AskBatchOverwrite(const std::string& question) {
    return AskOverwriteAll(window(), question);
}

void TBatchPage::RowChanged(size_t position) { impl_->model->RowChanged(position); }

}  // namespace qm::gui

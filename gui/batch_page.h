// The Batch Repair page: the list of files, its buttons and the batch run.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "frontend/batch_job.h"

namespace qm::gui {

class TSearchForm;

class TBatchPage : public QWidget, public BatchUi {
    Q_OBJECT
public:
    // `currentSetting` reads the option controls (OpenFilterIndex included)
    // at the moment a run or the open dialog starts; "&Add Files" hands the
    // dialog's filter index back through `storeOpenFilterIndex`.
    TBatchPage(const ProgramProfile& program, TRepairFrontEnd& frontEnd, JobUi& jobUi, TSearchForm& searchForm,
               std::function<TSetting()> currentSetting, std::function<void(int32_t)> storeOpenFilterIndex,
               QWidget* parent = nullptr);
    ~TBatchPage() override;

    // The list; after changing it directly, call ListChanged so the view
    // shows it.
    BatchList& List();
    void ListChanged();
    // Adds a row unless the list holds the path already; true when added.
    bool AddPath(const std::string& path);

    // BatchUi
    void SetBatchCaption(const std::string& caption) override;
    platform::OverwriteAnswer AskBatchOverwrite(const std::string& question) override;
    void RowChanged(size_t position) override;

private:
    void StartButtonClick();
    void AddFilesClick();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qm::gui

/*
 * Turns a file drop into the DropFile signal and leaves the edit's own text as it is; any drop
 * without a usable file path falls through to QLineEdit. Enter, move and drop put the same
 * question to FirstDroppedFile.
 */
#include "gui/drag_edit.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace qm::gui {

namespace {

// The longest path a drop hands on (the system's PATH_MAX).
constexpr qsizetype kMaxDroppedPath = 4096;

}  // namespace

QString FirstDroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return {};
    // Web links and overlong paths are passed over, so a usable file later in the drop still
    // counts. The limit is in UTF-8 bytes: 2,000 three-byte characters make 6,000 and are skipped.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        if (path.isEmpty() || path.toUtf8().size() > kMaxDroppedPath) continue;
        return path;
    }
    return {};
}

TDragEdit::TDragEdit(QWidget* parent) : QLineEdit(parent) {}

void TDragEdit::SetAcceptFiles(bool on) {
    acceptFiles_ = on;
    setAcceptDrops(true);  // text drops stay as the edit handles them
}

void TDragEdit::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptFiles_ && !FirstDroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

void TDragEdit::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptFiles_ && !FirstDroppedFile(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dragMoveEvent(event);
}

void TDragEdit::dropEvent(QDropEvent* event) {
    // With file drops off, the path stays empty and QLineEdit handles the drop.
    const QString path = acceptFiles_ ? FirstDroppedFile(event->mimeData()) : QString();
    if (path.isEmpty()) {
        QLineEdit::dropEvent(event);
        return;
    }
    event->acceptProposedAction();
    emit DropFile(path);
}

}  // namespace qm::gui

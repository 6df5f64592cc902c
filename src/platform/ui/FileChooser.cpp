#include "platform/ui/FileChooser.h"

#include <QFileDialog>
#include <QRegularExpression>
#include <QStringList>

namespace lockwarden {
namespace {

ChooserFunction& CurrentChooser() {
    static ChooserFunction chooser;
    return chooser;
}

std::optional<QString> ShowFileDialog(QWidget* owner, const ChooserRequest& request) {
    QFileDialog dialog(owner, request.title, request.initialFolder);
    dialog.setAcceptMode(request.mode == ChooserMode::Save ? QFileDialog::AcceptSave
                                                           : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    QStringList filters;
    for (const FileFilter& filter : request.filters) {
        filters << QtNameFilter(filter);
    }
    dialog.setNameFilters(filters);
    // A wildcard proposal such as "*.lwd" is what the filter already shows.
    if (!request.proposedName.isEmpty() && !request.proposedName.contains(u'*')) {
        dialog.selectFile(request.proposedName);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace

std::optional<QString> ChooseFile(QWidget* owner, const ChooserRequest& request) {
    if (CurrentChooser()) {
        return CurrentChooser()(owner, request);
    }
    return ShowFileDialog(owner, request);
}

void SetChooserFunction(ChooserFunction chooser) { CurrentChooser() = std::move(chooser); }

QString QtNameFilter(const FileFilter& filter) {
    QString description = filter.description;
    description.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    const QString pattern = filter.pattern == QStringLiteral("*.*") ? QStringLiteral("*")
                                                                    : filter.pattern;
    return QStringLiteral("%1 (%2)").arg(description, pattern);
}

}  // namespace lockwarden

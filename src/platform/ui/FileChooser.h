#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace lockwarden {

enum class ChooserMode { Open, Save };

struct FileFilter {
    QString description;  // as the windows name it, e.g. "Encrypted files (*.lwd)"
    QString pattern;      // e.g. "*.lwd"

    bool operator==(const FileFilter&) const = default;
};

struct ChooserRequest {
    ChooserMode mode = ChooserMode::Open;
    QString title;
    std::vector<FileFilter> filters;
    QString initialFolder;  // empty: the dialog's own choice
    QString proposedName;   // the field's current text, or a name made from the other field

    bool operator==(const ChooserRequest&) const = default;
};

using ChooserFunction = std::function<std::optional<QString>(QWidget* owner,
                                                             const ChooserRequest& request)>;

// The common file chooser: the path chosen, or nothing when cancelled. Neither an overwrite
// question nor a must-exist check: the windows ask their own questions.
std::optional<QString> ChooseFile(QWidget* owner, const ChooserRequest& request);

// After a result went into `folder`: asks whether to open that folder in the file manager
// (No by default, so Enter dismisses it) and opens it when asked; when nothing can open it,
// says where it is.
void OfferToOpenFolder(QWidget* owner, const QString& title, const QString& folder);

// Tests put a scripted chooser here; an empty function brings the real dialog back.
void SetChooserFunction(ChooserFunction chooser);

// The Qt name filter for one of ours. "*.*" becomes "*": on Linux many files have no dot.
QString QtNameFilter(const FileFilter& filter);

}  // namespace lockwarden

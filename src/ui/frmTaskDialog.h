#pragma once
// The agent's modal notice: a bold main instruction, one line of content, an icon and
// a button. One form per notice: make it, ShowTaskDialog, let it go.
#include <QString>
#include <memory>

class QMessageBox;
class QWidget;

namespace krna {

class frmTaskDialog {
public:
    explicit frmTaskDialog(QWidget* owner = nullptr);
    ~frmTaskDialog();

    // buttons: 1 = a single OK button. icon: 3 = information (other values: none).
    // Returns the number of the button that closed the dialog (1 = OK, 0 = none).
    int ShowTaskDialog(const QString& mainInstruction, const QString& content, int buttons, int icon);

    // The dialog as ShowTaskDialog sets it up, without showing it (tests, screenshots).
    QMessageBox& Prepare(const QString& mainInstruction, const QString& content, int buttons, int icon);
    QMessageBox* tskDialog() const { return m_dialog.get(); }

private:
    std::unique_ptr<QMessageBox> m_dialog;
};

// The program's title, used for the notices' window title.
QString ProgramTitle();

}  // namespace krna

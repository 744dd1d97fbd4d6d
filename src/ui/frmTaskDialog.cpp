#include "ui/frmTaskDialog.h"

#include <QLabel>
#include <QMessageBox>

namespace krna {

QString ProgramTitle()
{
    return QStringLiteral("KRNA Roaming Workstation Sync");
}

frmTaskDialog::frmTaskDialog(QWidget* owner) : m_dialog(std::make_unique<QMessageBox>(owner))
{
    m_dialog->setObjectName(QStringLiteral("tskDialog"));
}

frmTaskDialog::~frmTaskDialog() = default;

QMessageBox& frmTaskDialog::Prepare(const QString& mainInstruction, const QString& content, int buttons, int icon)
{
    QMessageBox& box = *m_dialog;
    box.setWindowTitle(ProgramTitle());
    // The three behaviour options: plain text (paths are never read as markup), modal
    // over the agent window, and the text selectable so that a user can copy it.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(box.parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);

    // The main instruction in bold, the content below it.
    QFont bold = box.font();
    bold.setBold(true);
    box.setText(mainInstruction);
    box.setInformativeText(content);
    if (QLabel* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        label->setFont(bold);

    // Button set 1 is the only one the agent uses; any other set also gets the OK button,
    // so that a notice can always be closed.
    Q_UNUSED(buttons);
    box.setStandardButtons(QMessageBox::Ok);
    box.setIcon(icon == 3 ? QMessageBox::Information : QMessageBox::NoIcon);
    return box;
}

int frmTaskDialog::ShowTaskDialog(const QString& mainInstruction, const QString& content, int buttons, int icon)
{
    QMessageBox& box = Prepare(mainInstruction, content, buttons, icon);
    const int chosen = box.exec();
    return chosen == QMessageBox::Ok ? 1 : 0;
}

}  // namespace krna

#pragma once
// The export wizard "导出向导": file type, separator and title line.
#include "ledgerhand/transfer/DelimitedText.h"

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <functional>

class ExportWizard final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ExportWizard)
public:
    explicit ExportWizard(QWidget* parent = nullptr);
    // The selected file type, -1 when none.
    [[nodiscard]] int FileType() const;
    [[nodiscard]] SeparatorChoice Separator() const;
    void FileTypeChanged();
    void SeparatorChanged();
    [[nodiscard]] QString OtherSeparator() const;
    [[nodiscard]] bool TitleLine() const;
    // Asked on 确定 with the separator chosen and the one typed: false keeps the wizard open
    // on the separator (the check shows its own message).
    using SeparatorCheck = std::function<bool(SeparatorChoice choice, const QString& typed)>;
    void SetSeparatorCheck(SeparatorCheck check) { m_check = std::move(check); }

private:
    // The controls; tests find them by their objectNames (the member name without "m_").
    QGroupBox *m_fileTypeGroup = nullptr, *m_separatorGroup = nullptr;
    QList<QRadioButton*> m_fileTypes, m_separators; // "fileType0".., "separator0"..
    QLineEdit* m_otherSeparator = nullptr;
    QCheckBox* m_titleLine = nullptr;
    QPushButton *m_confirm = nullptr, *m_cancel = nullptr;
    SeparatorCheck m_check;
};

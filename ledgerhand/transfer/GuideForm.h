#pragma once
// The export wizard "导出向导": file type, separator and title line.
#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

class TGuideForm final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TGuideForm)
public:
    explicit TGuideForm(QWidget* parent = nullptr);
    // Selected items of the two radio groups, -1 when none.
    [[nodiscard]] int FileType() const;
    [[nodiscard]] int SeparatorItem() const;
    void rg1Click();
    void rg2Click();

    QGroupBox *rg1 = nullptr, *rg2 = nullptr;
    QList<QRadioButton*> rg1Items, rg2Items;
    QLineEdit* edt1 = nullptr;
    QCheckBox* chk1 = nullptr;
    QPushButton *btn1 = nullptr, *btn2 = nullptr;
};

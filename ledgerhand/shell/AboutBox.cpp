/*
 * Builds a fixed-size About dialog with the product's name and version as labels and one default
 * OK button that accepts it.
 */
#include "ledgerhand/shell/AboutBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

AboutBox::AboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutBox");
    setWindowTitle(QString::fromUtf8("关于"));
    auto* layout = new QVBoxLayout(this);
    auto* product = new QLabel(QString::fromUtf8("Lumarin引擎数据库管理工具"));
    product->setObjectName("ProductName");
    auto* version = new QLabel(QString::fromUtf8("版本: 20251225"));
    version->setObjectName("Version");
    layout->addWidget(product);
    layout->addWidget(version);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // The dialog keeps the size its labels and button need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

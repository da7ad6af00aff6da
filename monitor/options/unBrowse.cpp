/*
 * A modal folder picker. It shows a tree of every folder below the file-system root, hidden ones
 * included, and opens with the home folder selected. ShowBrowseDialog builds the window,
 * translates its two buttons, places its top-left corner at the given point and runs it. It then
 * hands back the path that OK took, through a file-level string. Cancel or closing the window
 * gives an empty path.
 */
#include "unBrowse.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>

#include "dialogs/DialogSeam.h"
#include "settings/unLanguage.h"

namespace {
// This is cleared before and after each run, so only an OK during the current run can fill it.
std::string GChosenPath;  // what the last OK took
}

TfrmBrowse::TfrmBrowse(QWidget *owner) : QDialog(owner) {
    setObjectName("frmBrowse");
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle("Tarnwick / Browse...");
    setFixedSize(272, 320);

    Model = new QFileSystemModel(this);
    // Folders only, hidden ones too (a mail folder may well be one); no
    // files, no "." and "..".
    Model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    Model->setReadOnly(true);
    Model->setRootPath(QDir::rootPath());

    ShellTreeView1 = new QTreeView(this);
    ShellTreeView1->setObjectName("ShellTreeView1");
    ShellTreeView1->setModel(Model);
    // The root folder itself is not a row: its folders are the top level.
    ShellTreeView1->setRootIndex(Model->index(QDir::rootPath()));
    // Only the name column is kept; size, type and date are hidden.
    for (int c = 1; c < Model->columnCount(); ++c) ShellTreeView1->hideColumn(c);
    ShellTreeView1->header()->hide();
    ShellTreeView1->setGeometry(8, 8, 256, 268);

    btOk = new QPushButton("OK", this);
    btOk->setObjectName("btOk");
    btOk->setGeometry(50, 286, 80, 26);
    btOk->setDefault(true);
    BitBtn2 = new QPushButton("Cancel", this);
    BitBtn2->setObjectName("BitBtn2");
    BitBtn2->setGeometry(142, 286, 80, 26);

    connect(btOk, &QPushButton::clicked, this, &TfrmBrowse::btOkClick);
    connect(BitBtn2, &QPushButton::clicked, this, &TfrmBrowse::BitBtn2Click);
    // A home path the model cannot index leaves nothing selected.
    SelectPath(QDir::homePath().toStdString());
}

std::string TfrmBrowse::SelectedPath() const {
    QModelIndex i = ShellTreeView1->currentIndex();
    // With no selected row the result is empty, so OK with nothing selected returns an empty path.
    if (!i.isValid()) return {};
    return Model->filePath(i).toStdString();
}

void TfrmBrowse::SelectPath(const std::string &path) {
    QModelIndex i = Model->index(QString::fromStdString(path));
    if (!i.isValid()) return;
    ShellTreeView1->setCurrentIndex(i);
    ShellTreeView1->scrollTo(i);
}

void TfrmBrowse::btOkClick() {
    GChosenPath = SelectedPath();
    accept();
}

void TfrmBrowse::BitBtn2Click() { reject(); }

void ShowBrowseDialog(int Left, int Top, std::string &Path) {
    TfrmBrowse form(QApplication::activeWindow());
    form.btOk->setText(QString::fromStdString(LangText("Options", "Ok", form.btOk->text().toStdString())));
    form.BitBtn2->setText(
        QString::fromStdString(LangText("Options", "Cancel", form.BitBtn2->text().toStdString())));
    PlaceWindow(form, QPoint(Left, Top), TFrameCorner::TopLeft);
    GChosenPath.clear();
    ShowModal(form);
    Path = GChosenPath;
    GChosenPath.clear();
}

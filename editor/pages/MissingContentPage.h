#pragma once
// The full-screen page that says the factory content was not found and lets the user
// choose the folder that holds it. While it is shown the editor's footer is disabled. A
// chosen folder is shown on the page, stored in the user's settings under
// "ContentLocation", and the editor then returns to its default page.

#include "editor/controller/Page.h"

#include <QPointer>
#include <QString>
#include <QTimeLine>

class QFileDialog;
class QWidget;
class vqFrame;
class vqPushButton;

class Ui_MissingContent {
public:
    vqFrame* vqFrame_1;
    vqFrame* Label;
    vqPushButton* browseButton;

    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);
};

class MissingContentPage : public FullScreenPage,
                           public SetControllerInterface,
                           public Ui_MissingContent {
    Q_OBJECT
public:
    static constexpr const char* SettingsKey = "ContentLocation";

    explicit MissingContentPage(QWidget* parent);
    ~MissingContentPage() override;

    static Page* create(QWidget* parent);

    void setController(CBrightfoldController* controller) override;
    // Shows the folder on the page, elided in its middle to the label's width.
    void showContentLocation(const QString& folder);
    QString contentLocation() const { return m_contentLocation; }
    // Where the dialog starts when nothing is stored.
    static QString defaultFolder();
    // The start folder for a stored one: its nearest existing ancestor within nine levels,
    // else the default folder.
    static QString startFolder(const QString& stored);

    // Replaces the folder dialog (tests); an empty function restores it.
    using FolderChooser = QString (*)(QWidget* parent, const QString& caption, const QString& start);
    static void setFolderChooser(FolderChooser chooser);

    QTimeLine& fadeTimeLine() { return m_fadeTimeLine; }

public slots:
    void browse();
    void locationUpdated();
    void onTimeLine(qreal t);
    void setBackground(QImage image) override;
    void setUnalteredBackground(QImage image) override;
    void onContentFolderSelected();

private:
    QString m_contentLocation;
    CBrightfoldController* m_controller = nullptr;
    QTimeLine m_fadeTimeLine;
    QPointer<QFileDialog> m_folderDialog;
};

/*
 * Tells the user that the factory content was not found and lets them point to its folder.
 * setController fills in the file name and the remembered folder and disables the footer; Browse
 * then asks for a folder through an installed chooser or a file dialog. Either answer goes to
 * showContentLocation, which keeps the full path, and a moment later locationUpdated writes it to
 * the user settings and asks the controller for the default page. Behind all this, a time line
 * fades from the sharp background image to the blurred one.
 */
#include "editor/pages/MissingContentPage.h"

#include "editor/controller/BrightfoldController.h"
#include "editor/pages/FormSupport.h"
#include "editor/pages/SetupPage.h"
#include "editor/presets/PresetFolders.h"
#include "editor/window/EditorEdition.h"
#include "frame/info/QtApplicationSetup.h"
#include "vqHXPI/vqQtGUI/app/vqFonts.h"
#include "vqHXPI/vqQtGUI/app/vqWindows.h"
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/widgets/vqButton.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMetaObject>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>

namespace {

const char* const kContext = "MissingContent";

// One chooser shared by all pages; while it is null, browse opens the file dialog.
MissingContentPage::FolderChooser& folderChooser()
{
    static MissingContentPage::FolderChooser chooser = nullptr;
    return chooser;
}

// QSettings cannot be copied; returning the unnamed object works because C++17 builds it directly
// in the caller.
QSettings userSettings()
{
    return QSettings(QSettings::UserScope, veskPlugin::productOrganisation(), veskPlugin::productApplicationName());
}

} // namespace

void Ui_MissingContent::setupUi(QWidget* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("MissingContent"));
    page->resize(694, 434);
    auto* grid = new QGridLayout(page);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // The spacers above, left, right and below take up the spare room and so hold the frame in the
    // middle. The layout owns them.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0, 1, 1);
    // Made without a geometry because the grid places it; the label and button inside have fixed
    // positions instead.
    vqFrame_1 = new vqFrame(page);
    vqFrame_1->setObjectName(QStringLiteral("vqFrame_1"));
    vqFrame_1->setMinimumSize(QSize(450, 300));
    QFont frameFont;
    frameFont.setFamily(vqFonts::resolveFamily(QStringLiteral("Arial")));
    vqFrame_1->setFont(frameFont);
    Label = forms::make<vqFrame>(vqFrame_1, "Label", QRect(33, 81, 383, 83));
    Label->setMinimumSize(QSize(0, 33));
    QFont labelFont;
    labelFont.setFamily(vqFonts::resolveFamily(QStringLiteral("Arial")));
    labelFont.setPointSize(10);
    labelFont.setBold(true);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    Label->setFont(labelFont);
    // At the frame's minimum width of 450 the button is centred: 175 + 100 / 2 = 225.
    browseButton = forms::make<vqPushButton>(vqFrame_1, "browseButton", QRect(175, 194, 100, 25));
    browseButton->setMinimumSize(QSize(100, 0));
    grid->addWidget(vqFrame_1, 1, 1, 2, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2, 1, 1);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1, 1, 1);

    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

// The second and third label texts hold only until setController puts in the file name and the
// folder. Running this again afterwards brings the literals back.
void Ui_MissingContent::retranslateUi(QWidget* page)
{
    page->setWindowTitle(QCoreApplication::translate(kContext, "Content Missing"));
    forms::setStrings(kContext, vqFrame_1,
                      {{"renderData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;"
                                      "bumpLeft[int]=27;bumpTop[int]=27;bumpRight[int]=27;bumpBottom[int]=27;"
                                      "colorTL[QColor]=0xffbbff00;colorBR[QColor]=0xffbbff00;"}});
    forms::setStrings(kContext, Label,
                      {{"renderData", "#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS NOT FOUND:;"
                                      "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;"},
                       {"render2Data", "#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE CONTENT FILE \"%s\";"
                                       "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffdcdcdc;"},
                       {"render3Data", "#OBJECT#RenderData:text[QString]=c:/test/blah;textAlignment[Alignment]=Center;"
                                       "textColor[QColor]=0xffdcdcdc;"}});
    forms::setStrings(kContext, browseButton,
                      {{"renderOffData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;"
                                         "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                         "textAlignment[Alignment]=Center;"},
                       {"renderOnData", "#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;"
                                        "pixmapAlignment[Alignment]=Center;text[QString]=Browse;"
                                        "textAlignment[Alignment]=Center;textColor[QColor]=0xff323232;"}});
}

// The fade lasts one second and slows towards its end; it does not start until setBackground is
// called.
MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent)
{
    m_fadeTimeLine.setDuration(1000);
    setupUi(this);
    connect(browseButton, &QPushButton::clicked, this, &MissingContentPage::browse);
    m_fadeTimeLine.setEasingCurve(QEasingCurve::OutCurve);
    connect(&m_fadeTimeLine, &QTimeLine::valueChanged, this, &MissingContentPage::onTimeLine);
}

// Gives back the footer that setController disabled, so leaving the page by any route makes it
// usable again.
MissingContentPage::~MissingContentPage()
{
    if (m_controller && m_controller->footer())
        m_controller->footer()->setEnabled(true);
    // browse creates the dialog without a parent, so no widget is sure to delete it. A null
    // pointer is harmless here.
    delete m_folderDialog.data();
}

Page* MissingContentPage::create(QWidget* parent) { return new MissingContentPage(parent); }

void MissingContentPage::setFolderChooser(FolderChooser chooser) { folderChooser() = chooser; }

QString MissingContentPage::defaultFolder()
{
    // The environment entry of the program folder, as the platform names it, when there
    // is one; else the root's "Program Files".
    QString programFiles;
    // Kept apart from the string, because an entry with an empty value counts as found too.
    bool found = false;
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        if (entry.startsWith(QLatin1String("ProgramFiles="))) {
            programFiles = entry.mid(int(qstrlen("ProgramFiles=")));
            found = true;
            break;
        }
    if (found) {
        // Qt paths use forward slashes: "C:\Program Files" becomes "C:/Program Files" before the
        // subfolder is added.
        programFiles.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return programFiles + QStringLiteral("/Veskara");
    }
    // Here the maker's data lie in the user's data folder.
    const QString data = presetFolders::dataFolders().userData;
    if (!data.isEmpty())
        return data + QLatin1Char('/') + QLatin1String(presetFolders::MakerFolder);
    // rootPath already ends in a slash, so none is added.
    return QDir::rootPath() + QStringLiteral("Program Files/Veskara");
}

// Finds the nearest existing folder at or above the stored one, so the dialog can open close to a
// place that has since gone. If only /music is left of /music/organ/data, two climbs lead to
// /music.
QString MissingContentPage::startFolder(const QString& stored)
{
    QString folder = stored;
    // Paths of three characters or fewer are not climbed, which stops at a drive root such as
    // "C:/"; nine climbs is the limit.
    for (int climbed = 0; !QFileInfo(folder).isDir() && folder.size() > 3 && climbed < 9; ++climbed) {
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            break;
        folder = up;
    }
    // An empty stored path takes no climb and ends here with the default.
    return QFileInfo(folder).isDir() ? folder : defaultFolder();
}

// Completes the page once the controller is known; a null controller skips the footer but still
// fills the label.
void MissingContentPage::setController(CBrightfoldController* controller)
{
    m_controller = controller;
    if (controller && controller->footer())
        controller->footer()->setEnabled(false);
    RenderData& second = Label->layer(1);
    QString text = second.text;
    // After the first call no %s is left, so a repeat changes nothing and causes no repaint.
    text.replace(QStringLiteral("%s"), editorEdition::contentFileName());
    if (text != second.text) {
        second.text = text;
        Label->invalidate();
    }
    showContentLocation(userSettings().value(QLatin1String(SettingsKey), defaultFolder()).toString());
}

// The member keeps the full path, since that is what locationUpdated saves; the shortened text is
// for display only.
void MissingContentPage::showContentLocation(const QString& folder)
{
    m_contentLocation = folder;
    // Measured as the label draws it: at the skin's density, whatever the screen's.
    const QFontMetrics metrics(skinFont(Label->font(), Label), Label);
    // Cutting the middle keeps both the drive and the last folder in view. The label's width is
    // fixed in setupUi, so this is right even before the page is shown.
    const QString shown = metrics.elidedText(folder, Qt::ElideMiddle, Label->width());
    RenderData& third = Label->layer(2);
    if (third.text != shown) {
        third.text = shown;
        Label->invalidate();
    }
}

// An installed chooser answers at once, within this call; the dialog answers later through
// onContentFolderSelected.
void MissingContentPage::browse()
{
    const QString stored = userSettings().value(QLatin1String(SettingsKey), defaultFolder()).toString();
    const QString start = startFolder(stored);
    const QString caption = QCoreApplication::translate(kContext, "Choose Content Location");
    if (folderChooser()) {
        const QString chosen = folderChooser()(this, caption, start);
        // An empty answer means no choice, and the shown and the stored folder both stay.
        if (chosen.isEmpty())
            return;
        showContentLocation(chosen);
        // The delay returns to the event loop, so the label can repaint with the new folder first.
        // Qt drops the call if the page is deleted in the meantime.
        QTimer::singleShot(100, this, &MissingContentPage::locationUpdated);
        return;
    }
    // One dialog at a time; the editor's, without a loop of its own (vqWindows).
    if (m_folderDialog && m_folderDialog->isVisible())
        return;
    m_folderDialog = new QFileDialog(nullptr, caption, start);
    // Directory mode with ShowDirsOnly makes the result a folder, never a file.
    m_folderDialog->setFileMode(QFileDialog::Directory);
    m_folderDialog->setOption(QFileDialog::ShowDirsOnly);
    connect(m_folderDialog.data(), &QDialog::accepted, this, &MissingContentPage::onContentFolderSelected);
    vqWindows::openDialog(this, m_folderDialog.data());
}

// Saves what showContentLocation last stored, so that call has to come first.
void MissingContentPage::locationUpdated()
{
    QSettings settings = userSettings();
    settings.setValue(QLatin1String(SettingsKey), m_contentLocation);
    // Written out before the controller acts, so a reader of the settings during the page change
    // finds the new folder.
    settings.sync();
    if (m_controller)
        m_controller->performAction(QLatin1String(CBrightfoldController::DefaultPageAlias));
}

// Runs when the dialog is accepted; a cancelled dialog never gets here, so the old location stays.
void MissingContentPage::onContentFolderSelected()
{
    if (!m_folderDialog || m_folderDialog->selectedFiles().isEmpty())
        return;
    const QString chosen = m_folderDialog->selectedFiles().first();
    if (chosen.isEmpty())
        return;
    showContentLocation(chosen);
    QTimer::singleShot(100, this, &MissingContentPage::locationUpdated);
}

// The sharp snapshot goes to layer 0 and the blurred copy to layer 1, the order the fade relies
// on.
void MissingContentPage::setUnalteredBackground(QImage image) { fullScreenPages::putInFront(this, 0, image); }

void MissingContentPage::setBackground(QImage image)
{
    // The fade begins with the arrival of the blurred copy; until then the sharp one stands alone.
    m_fadeTimeLine.start();
    fullScreenPages::putInFront(this, 1, image);
}

// The time line moves t from 0 to 1, and each step adjusts the first layer, the sharp one.
void MissingContentPage::onTimeLine(qreal t) { fullScreenPages::fadeFirstLayer(this, t); }

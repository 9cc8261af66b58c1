#pragma once
// The pages the editor controller shows one at a time in the editor's page area, and the
// page factory by which it creates them by name.
//
// A Page may keep a state between visits (saveState / restoreState, version-9 data
// streams). A FullScreenPage covers the whole page area over a desaturated, blurred copy of
// what was shown before: it gets the sharp snapshot at once and the blurred copy when the
// blur worker is done. A page that implements SetControllerInterface is handed the
// controller right after it is created.
//
// Pages register their creators under their names when the library loads (the classes
// library) and leave at unload. UI thread only, except the factory accessor, which is safe
// at load time from any thread.

#include "frame/plugin/ClassRegistry.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

#include <QImage>
#include <QString>

class CBrightfoldController;
class QDataStream;

class Page : public vqFrame {
    Q_OBJECT
public:
    explicit Page(QWidget* parent) : vqFrame(parent) {}
    ~Page() override = default;

    // Reads the state saved by saveState; nothing to read by default.
    virtual bool restoreState(QDataStream&) { return true; }
    virtual bool saveState(QDataStream&) { return true; }
};

class FullScreenPage : public Page {
    Q_OBJECT
public:
    explicit FullScreenPage(QWidget* parent) : Page(parent) {}
    ~FullScreenPage() override = default;

public slots:
    // The blurred copy of what was shown before.
    virtual void setBackground(QImage image) = 0;
    // The sharp snapshot of the page area, handed over at once.
    virtual void setUnalteredBackground(QImage image) = 0;
};

class SetControllerInterface {
public:
    virtual ~SetControllerInterface() = default;
    virtual void setController(CBrightfoldController* controller) = 0;
};

namespace editorPages {

// The factory type whose table in the class registry holds the page creators.
using PageFactory = vesk::CFactory1<Page, QWidget*>;
using PageCreator = PageFactory::Creator;

// Makes sure the factory's table exists; answers the (empty) factory object.
const PageFactory& pageFactory();
// Replaces any creator of the same name.
void registerPageCreator(const QString& name, PageCreator creator);
// An absent name is no error.
void unregisterPageCreator(const QString& name);
// The page that the creator of exactly that name builds on parent; null without one.
Page* createPage(const QString& name, QWidget* parent);

// Registers a page creator for the life of the library (one static object per page).
class PageRegistration {
public:
    PageRegistration(const char* name, PageCreator creator);
    ~PageRegistration();
    PageRegistration(const PageRegistration&) = delete;
    PageRegistration& operator=(const PageRegistration&) = delete;

private:
    QString m_name;
};

} // namespace editorPages

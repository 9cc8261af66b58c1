#include "editor/controller/Page.h"

namespace editorPages {

const PageFactory& pageFactory()
{
    // The registry makes a factory's table on first access; this makes sure it exists
    // before any page registers or is asked for.
    static const PageFactory factory = [] {
        (void)vesk::findCreator<PageFactory>(std::string());
        return PageFactory{};
    }();
    return factory;
}

void registerPageCreator(const QString& name, PageCreator creator)
{
    pageFactory();
    vesk::registerCreator<PageFactory>(name.toStdString(), creator);
}

void unregisterPageCreator(const QString& name)
{
    pageFactory();
    vesk::unregisterCreator<PageFactory>(name.toStdString());
}

Page* createPage(const QString& name, QWidget* parent)
{
    pageFactory();
    const PageCreator create = vesk::findCreator<PageFactory>(name.toStdString());
    return create ? create(parent) : nullptr;
}

PageRegistration::PageRegistration(const char* name, PageCreator creator) : m_name(QString::fromLatin1(name))
{
    registerPageCreator(m_name, creator);
}

PageRegistration::~PageRegistration() { unregisterPageCreator(m_name); }

} // namespace editorPages

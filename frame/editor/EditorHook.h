#pragma once
// The product's editor and its alert, which the instance builds through creators that the
// editor library registers by name in the class registry when it loads; the frame never
// links the editor library itself. Without a registered creator the instance has no editor
// (and refuses newer settings without an alert).

#include "frame/plugin/ClassRegistry.h"

#include <QString>

class CBrightfoldPlugin;

namespace vesk {
class CInterfaceComponent;
}

namespace veskPlugin {

class IHXPIGUIInterface;
class IInstanceAction;

// The editor as the instance holds it. The instance deletes it (through this interface)
// before its DSP side goes.
class IProductEditor {
public:
    virtual ~IProductEditor() = default;
    // The component the instance registers under the editor's id (InterfaceId::Editor).
    virtual vesk::CInterfaceComponent* component() = 0;
    virtual IHXPIGUIInterface* editorInterface() = 0;
    // Keeps the MIDI assignments for the next run when they changed.
    virtual void saveLastAssignments() = 0;
};

struct ProductEditorFactory {
    using Creator = IProductEditor* (*)(CBrightfoldPlugin* plugin);
};

// A warning with a title and a text, shown when the instance runs it.
struct AlertActionFactory {
    using Creator = IInstanceAction* (*)(const QString& title, const QString& text);
};

inline const char* productEditorClassName() { return "ProductEditor"; }
inline const char* alertActionClassName() { return "ShowAlertAction"; }

} // namespace veskPlugin

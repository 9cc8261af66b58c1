/*
 * Fills the editor frame's abstract interfaces with the toolkit's and this library's concrete
 * classes. ToolkitEditorParts is a set of factory methods without state of its own, and
 * DispatcherPart wraps the one object that needs adapting, the toolkit's Dispatcher. Parts
 * returned as unique_ptr belong to the caller; the frame and the menu are plain pointers under
 * Qt's or the toolkit's ownership.
 */
#include "editor/window/ToolkitEditorParts.h"

#include "editor/assignments/MidiLearn.h"
#include "editor/controller/BrightfoldController.h"
#include "editor/window/KeyboardController.h"
#include "vqHXPI/vqQtGUI/app/vqContextMenu.h"
#include "vqHXPI/vqQtGUI/app/vqWindows.h"
#include "vqHXPI/vqQtGUI/core/Dispatcher.h"
#include "vqHXPI/vqQtGUI/widgets/vqFrame.h"

DispatcherPart::DispatcherPart(vesk::INode* root) : m_dispatcher(std::make_unique<Dispatcher>(root)) {}

// Defined here because the header only forward-declares Dispatcher, and the unique_ptr needs the
// complete type to delete it.
DispatcherPart::~DispatcherPart() = default;

// The wrapper keeps ownership. Code that needs the concrete type casts this object back to
// Dispatcher, as ZunaGUI does to set its notification factory.
QObject* DispatcherPart::object() { return m_dispatcher.get(); }

IRouterDispatcher* DispatcherPart::routerSide() { return m_dispatcher.get(); }

void DispatcherPart::idle() { m_dispatcher->idle(); }

// Copies the toolkit's parameter entries into the frame's own Binding type, in the same order, so
// that the frame needs no toolkit header. A widget without parameters gives an empty vector.
std::vector<veskEditor::IDispatcher::Binding> DispatcherPart::parametersOf(QWidget* widget)
{
    std::vector<Binding> bindings;
    for (const vqDSP::vqParameter& parameter : m_dispatcher->parametersOf(widget))
        bindings.push_back(Binding{parameter.module, parameter.index});
    return bindings;
}

// With a parent, the frame is deleted by Qt along with it; with null, the caller has to delete it.
QWidget* ToolkitEditorParts::createFrame(QWidget* parent) { return new vqFrame(parent); }

std::unique_ptr<veskEditor::IDispatcher> ToolkitEditorParts::createDispatcher(vesk::INode* root)
{
    return std::make_unique<DispatcherPart>(root);
}

std::unique_ptr<veskEditor::IPageController> ToolkitEditorParts::createPageController(vesk::INode* root,
                                                                                      veskPlugin::CPlugin* plugin,
                                                                                      veskPlugin::IDSPInterface* router,
                                                                                      InstanceAssignments* assignments,
                                                                                      bool withAssignmentFiles)
{
    return std::make_unique<CBrightfoldController>(root, plugin, router, assignments, withAssignmentFiles);
}

std::unique_ptr<veskEditor::IKeyboardBridge>
ToolkitEditorParts::createKeyboardBridge(veskPlugin::IDSPAsyncMidiInterface* midi)
{
    return std::make_unique<CBrightfoldKeyboardController>(midi);
}

std::unique_ptr<veskEditor::IMidiLearn> ToolkitEditorParts::createMidiLearn(vesk::INode* parent,
                                                                            veskPlugin::IDSPInterface* module,
                                                                            InstanceAssignments* assignments,
                                                                            int32_t index)
{
    return std::make_unique<CBrightfoldMidiLearn>(parent, module, assignments, index);
}

QMenu* ToolkitEditorParts::createContextMenu(QWidget* parent, const veskEditor::MenuColors& colors)
{
    // The editor's, but no child widget of it: see vqWindows.
    auto* menu = new CBrightfoldContextMenu(nullptr);
    vqWindows::adopt(parent, menu);
    vqMenuColors colours;
    // The entries of MenuColors are taken by position: background, border, text, separator,
    // disabled text. Reordering them on either side would swap colours without a compile error.
    colours.background = colors[0];
    colours.border = colors[1];
    colours.text = colors[2];
    colours.separator = colors[3];
    colours.disabledText = colors[4];
    menu->colors = colours;
    // Called last, when the menu already holds the given colours.
    menu->applyLook();
    return menu;
}

#pragma once
// The pieces the product line's editor frame asks its product for, made of the widget
// toolkit and of this library: the toolkit's frames and styled menu, its dispatcher, the
// editor's page controller, the on-screen keyboard bridge and the MIDI-learn controller.

#include "frame/editor/EditorParts.h"

#include <memory>

class Dispatcher;

// The toolkit's dispatcher as the editor frame sees it.
class DispatcherPart : public veskEditor::IDispatcher {
public:
    explicit DispatcherPart(vesk::INode* root);
    ~DispatcherPart() override;

    QObject* object() override;
    IRouterDispatcher* routerSide() override;
    void idle() override;
    std::vector<Binding> parametersOf(QWidget* widget) override;

    Dispatcher* dispatcher() const { return m_dispatcher.get(); }

private:
    std::unique_ptr<Dispatcher> m_dispatcher;
};

class ToolkitEditorParts : public veskEditor::IEditorParts {
public:
    QWidget* createFrame(QWidget* parent) override;
    std::unique_ptr<veskEditor::IDispatcher> createDispatcher(vesk::INode* root) override;
    std::unique_ptr<veskEditor::IPageController> createPageController(vesk::INode* root, veskPlugin::CPlugin* plugin,
                                                                      veskPlugin::IDSPInterface* router,
                                                                      InstanceAssignments* assignments,
                                                                      bool withAssignmentFiles) override;
    std::unique_ptr<veskEditor::IKeyboardBridge>
    createKeyboardBridge(veskPlugin::IDSPAsyncMidiInterface* midi) override;
    std::unique_ptr<veskEditor::IMidiLearn> createMidiLearn(vesk::INode* parent, veskPlugin::IDSPInterface* module,
                                                            InstanceAssignments* assignments, int32_t index) override;
    QMenu* createContextMenu(QWidget* parent, const veskEditor::MenuColors& colors) override;
};

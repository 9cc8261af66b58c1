#pragma once
// The editor's own windows, its menus and dialogs, while the editor sits inside a window of
// another program (a host's), as a plug-in's editor does.
//
// Qt gives a window made with a parent widget the window of that widget's top level as the
// window it stays above (its transient parent). An embedded editor's top level is no
// top-level window to Qt, its window being a child of the host's: Qt refuses it, says so on
// the console ("... must be a top level window.") and the menu or dialog belongs to no
// window. These windows are therefore made without a parent widget and stand above the
// outermost window the editor is embedded in; the editor owns them all the same: they close
// when it is hidden (a host closing its view) and go with it.
//
// Dialogs run without a loop of their own (QDialog::open(), window-modal): a loop of the
// dialog's own would keep the host's call (its timer, its event handler) from returning, and
// the host could not close the editor, its window or its session while the dialog is open.
//
// UI thread only.

class QDialog;
class QWidget;
class QWindow;

namespace vqWindows {

// The window that the windows of widget's top level stand above: that top level's own, or,
// when it lies inside other windows, the outermost of them. Null before it has a window.
QWindow* transientParentFor(const QWidget* widget);

// Gives window (a menu or dialog made without a parent) to owner's top level: it stands
// above it whenever it is shown, closes when that top level is hidden and is deleted with it.
void adopt(QWidget* owner, QWidget* window);

// Shows dialog (made without a parent) window-modal over owner's top level, centred on it,
// without a loop of its own, adopted as above; it is deleted once it is done or closed.
void openDialog(QWidget* owner, QDialog* dialog);

} // namespace vqWindows

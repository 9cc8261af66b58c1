/*
 * Defines the browser interface's constructor, which hands on the parent, and destructor.
 */
#include "frame/presets/PresetBrowserBase.h"

namespace veskPresetBrowser {

PresetBrowserBase::PresetBrowserBase(QObject* parent) : QObject(parent) {}

PresetBrowserBase::~PresetBrowserBase() = default;

} // namespace veskPresetBrowser

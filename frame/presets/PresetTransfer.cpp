#include "frame/presets/PresetTransfer.h"

#include "frame/plugin/PluginObjectModel.h"
#include "frame/presets/PresetFile.h"
#include "frame/router/Router.h"
#include "framework/FourCC.h"

#include <cmath>
#include <memory>

namespace {

const int32_t kChnk = vesk::fourCC("chnk");
const int32_t kPlfi = vesk::fourCC("plfi");
constexpr int32_t kPresetPathData = 3001;

int32_t swapped(int32_t id)
{
    const auto v = static_cast<uint32_t>(id);
    return static_cast<int32_t>((v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24));
}

} // namespace

PresetTransfer::PresetTransfer(veskPlugin::CPlugin* plugin, veskPlugin::IDSPParentInterface* dsp, Router* router,
                               int32_t version)
    : m_plugin(plugin), m_dsp(dsp), m_router(router), m_version(version)
{
}

QString PresetTransfer::presetName(const QString& presetPath)
{
    // Only the suffix: a ".rsq" inside the name is part of it, and the path must go on naming
    // the listed preset and its file.
    const QString suffix = QStringLiteral(".rsq");
    return presetPath.endsWith(suffix, Qt::CaseInsensitive) ? presetPath.chopped(suffix.size()) : presetPath;
}

void PresetTransfer::sendPath(const QByteArray& text)
{
    if (m_dsp)
        m_dsp->setData(kPresetPathData, text.constData(), text.size() + 1);
}

bool PresetTransfer::load(const QString& file, const QString& presetPath)
{
    m_error.clear();
    veskRsqReader reader(m_version);
    std::unique_ptr<veskRsqData> content(reader.read(file));
    if (!content) {
        m_error = reader.errorString();
        return false;
    }
    // The other edition's records (or none at all) leave nothing to apply: taking the
    // preset's name for it would show a preset that does not sound.
    if (content->chunks.empty()) {
        m_error = QStringLiteral("%1 holds no settings of this edition").arg(file);
        return false;
    }

    // A preset whose state comes from a newer version is refused whole, as a host's state of
    // one is: its values may mean other things. The instance, handed that state, loads none
    // of it and tells the user why.
    for (const auto& chunk : content->chunks) {
        if (!m_plugin || (chunk.first != veskRsq::Magic && chunk.first != swapped(veskRsq::Magic)))
            continue;
        const auto* bytes = chunk.second.constData();
        if (m_plugin->checkChunk(static_cast<uint32_t>(kChnk), bytes, chunk.second.size())
            == veskPlugin::ChunkCheck::Incompatible) {
            m_plugin->setChunk(static_cast<uint32_t>(kChnk), bytes, chunk.second.size());
            m_error = QStringLiteral("%1 comes from a newer version of the plug-in").arg(file);
            return false;
        }
    }

    // The path the DSP carried before, put back when the instance refuses the preset's state.
    QByteArray previous;
    bool hadPrevious = false;
    if (m_dsp) {
        int32_t length = 0;
        if (const auto* text = static_cast<const char*>(m_dsp->getData(kPresetPathData, &length)); text && length > 0) {
            previous = QByteArray(text, length - 1);
            hadPrevious = true;
        }
    }

    const QByteArray name = presetName(presetPath).toUtf8();
    sendPath(name);
    for (const auto& chunk : content->chunks) {
        if (chunk.first != veskRsq::Magic && chunk.first != swapped(veskRsq::Magic))
            continue;
        const bool taken = m_plugin
                           && m_plugin->setChunk(static_cast<uint32_t>(kChnk), chunk.second.constData(),
                                                 chunk.second.size());
        if (!taken) {
            m_error = QStringLiteral("%1: the instance refused the preset's state").arg(file);
            if (hadPrevious)
                sendPath(previous);
            return false;
        }
    }
    if (m_router) {
        const auto count = static_cast<int32_t>(content->values.size());
        for (int32_t i = 0; i < count; ++i)
            // A value that is not a number would reach the sound; such a parameter keeps its value.
            if (std::isfinite(content->values[static_cast<size_t>(i)]))
                m_router->setParameter(i, content->values[static_cast<size_t>(i)]);
        m_router->resendParametersToHost();
    }
    sendPath(name);
    if (m_router)
        m_router->setData(kPlfi, nullptr, 0);
    return true;
}

bool PresetTransfer::save(const QString& file, const QString& presetPath)
{
    m_error.clear();
    sendPath(presetName(presetPath).toUtf8());

    std::unique_ptr<veskRsqData> content(new veskRsqData);
    if (m_plugin) {
        int32_t length = 0;
        char* bytes = m_plugin->getChunk(static_cast<uint32_t>(kChnk), &length);
        content->chunks[veskRsq::Magic] = QByteArray(bytes, bytes && length > 0 ? length : 0);
        delete[] bytes;
    }
    if (m_router) {
        const int32_t count = m_router->getParameterCount(false);
        for (int32_t i = 0; i < count; ++i)
            content->values.push_back(m_router->getParameter(i));
    }
    veskRsqWriter writer(m_version);
    const bool written = writer.writeFile(*content, file);
    if (!written)
        m_error = writer.errorString();
    return written;
}

void PresetTransfer::endSave()
{
    if (m_dsp)
        m_dsp->setData(kPlfi, nullptr, 0);
}

// Writes the organ's default MIDI assignment file (".veskMIDI"): the organ DSP's default
// controller map for the complete patch, with the host indices of the complete host list and
// every drawbar controller inverted, in the version-9 stream form. With --markdown it prints
// the same map as the table the README shows instead.
//
// usage: zuna-assignments-gen <output file>
//        zuna-assignments-gen --markdown

#include "frame/plugin/QDataStreamQt43.h"
#include "frame/organ/ZunaTables.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using organ::Module;

struct Entry {
    int32_t slot;
    Module module;
    int32_t parameter;
    float minimum;
    float maximum;
    int32_t hostIndex;
};

// The host index of a parameter with every part present: the DSP's own first, then the
// extra records in order.
int32_t hostIndexOf(Module module, int32_t parameter)
{
    if (module == Module::Dsp && parameter >= 0 && parameter < organ::kDspParameterCount)
        return parameter;
    for (int32_t r = 0; r < organ::kHostRecordCount; ++r)
        if (organ::kHostRecords[r].module == module && organ::kHostRecords[r].index == parameter)
            return organ::kDspParameterCount + r;
    return -1;
}

QString pathOf(Module module)
{
    if (module == Module::Dsp)
        return QStringLiteral("");
    return QString::fromLatin1(organ::kPatchNodeName) + QLatin1Char('/')
           + QString::fromLatin1(organ::kPartNames[static_cast<int32_t>(module)]) + QLatin1Char('/');
}

std::vector<Entry> defaultEntries()
{
    std::vector<Entry> entries;
    for (const organ::DefaultTable& table : organ::kDefaultTables) {
        for (const DefaultAssignmentPair* pair = table.pairs; pair->controller != 0; ++pair)
            entries.push_back({pair->controller, table.module, pair->parameter, 0.0f, 1.0f,
                               hostIndexOf(table.module, pair->parameter)});
        if (table.module != Module::Organ)
            continue;
        // The first assignment of each drawbar, by slot and then chain order, runs inverted.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
        for (int32_t drawbar = organ::kFirstDrawbar; drawbar <= organ::kLastDrawbar; ++drawbar) {
            auto first = std::find_if(entries.begin(), entries.end(), [drawbar](const Entry& e) {
                return e.module == Module::Organ && e.parameter == drawbar;
            });
            if (first != entries.end())
                std::swap(first->minimum, first->maximum);
        }
    }
    // Slot by slot; within a slot in the order added.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.slot < b.slot; });
    return entries;
}

// What a user reads for a module: the part of the organ it belongs to.
const char* sectionOf(Module module)
{
    switch (module) {
    case Module::Organ: return "Organ";
    case Module::Input: return "Input";
    case Module::Amp: return "Amplifier";
    case Module::Cabinet: return "Rotary cabinet";
    case Module::Dsp: return "Scanner";
    }
    return "";
}

// The host parameter's name, as hosts and the editor's information display show it.
std::string nameOf(Module module, int32_t parameter)
{
    for (const organ::HostRecord& record : organ::kHostRecords)
        if (record.module == module && record.index == parameter)
            return record.hostName;
    return std::string(sectionOf(module)) + " parameter " + std::to_string(parameter);
}

// The map as a Markdown table, a row per assignment in slot order. The effect edition
// takes every assignment except the organ part's, which it keeps silent.
void printMarkdown(const std::vector<Entry>& entries)
{
    std::printf("| CC | Moves | Section | In ZunaFX |\n");
    std::printf("|---:|---|---|---|\n");
    for (const Entry& e : entries) {
        const bool inverted = e.minimum > e.maximum;
        std::printf("| %d | %s%s | %s | %s |\n", e.slot, nameOf(e.module, e.parameter).c_str(),
                    inverted ? " (inverted)" : "", sectionOf(e.module), e.module == Module::Organ ? "no" : "yes");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file> | --markdown\n", argv[0]);
        return 2;
    }
    const std::vector<Entry> entries = defaultEntries();
    if (std::string(argv[1]) == "--markdown") {
        printMarkdown(entries);
        return 0;
    }
    QByteArray bytes;
    {
        QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
        out << static_cast<qint32>(entries.size());
        for (const Entry& e : entries)
            out << static_cast<qint32>(e.slot) << pathOf(e.module) << static_cast<qint32>(e.parameter)
                << static_cast<qint32>(0) << e.minimum << e.maximum << static_cast<qint32>(e.hostIndex);
        if (out.status() != QDataStream::Ok) {
            std::fprintf(stderr, "zuna-assignments-gen: cannot encode the assignments\n");
            return 1;
        }
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "zuna-assignments-gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

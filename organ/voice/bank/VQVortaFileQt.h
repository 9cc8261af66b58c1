#pragma once
// A folder of embedded resource files read as one continuous stream: the bank container
// ships as pieces of equal size (the last one shorter) under ":/SplittedDat/", listed by
// name with case ignored. A path that does not end in '/' names a single file.

#include "organ/voice/bank/VQVortaFile.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QFile;

class VQVortaFileQt final : public VQVortaFile {
public:
    // The folder of the embedded bank container.
    static const char* const EmbeddedFolder; // ":/SplittedDat/"

    explicit VQVortaFileQt(const QString& path);
    ~VQVortaFileQt() override;
    VQVortaFileQt(const VQVortaFileQt&) = delete;
    VQVortaFileQt& operator=(const VQVortaFileQt&) = delete;

    // False when a piece failed to open, the folder held no piece, or the pieces do not
    // form one stream (a piece other than the last is not of the first one's size, or the
    // total reaches 2 GiB). The caller then deletes the reader and loads no banks.
    bool ok() const { return m_ok; }
    int32_t pieceCount() const { return static_cast<int32_t>(m_pieces.size()); }
    int32_t pieceSize() const { return m_pieceSize; }

    int32_t size() const override { return m_size; }
    bool seek(int32_t offset) override;
    // One read may span any number of pieces.
    int32_t read(void* buffer, int32_t length) override;
    // The path, when it names the library's compiled-in resources (":/..."), which cannot
    // change while the library is loaded.
    const char* sharedName() const override { return m_sharedName.empty() ? nullptr : m_sharedName.c_str(); }

private:
    bool addPiece(const QString& filePath, bool embedded);

    std::vector<QFile*> m_pieces; // owned
    // An embedded piece's bytes where they lie in the library (null for a file on disk, which
    // is read through its QFile: it may change while it is read).
    std::vector<const uint8_t*> m_inPlace;
    std::string m_sharedName;
    int32_t m_size = 0;
    int32_t m_pieceSize = 0;
    int32_t m_position = 0;
    bool m_ok = true;
};

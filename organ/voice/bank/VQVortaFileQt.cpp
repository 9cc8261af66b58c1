/*
 * Joins one file, or a folder's files in name order, into a single read-only byte stream with one
 * position. The constructor opens the pieces through addPiece, which adds up the total size, and
 * then settles the piece size that read divides by. read copies mapped bytes or goes through
 * QFile, and each call continues where the last read or seek left the position.
 */
#include "organ/voice/bank/VQVortaFileQt.h"

#include "platform/MemoryPages.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <limits>

const char* const VQVortaFileQt::EmbeddedFolder = ":/SplittedDat/";

VQVortaFileQt::VQVortaFileQt(const QString& path)
{
    const bool embedded = path.startsWith(QLatin1String(":/"));
    if (path.endsWith(QLatin1Char('/'))) {
        const QStringList entries = QDir(path).entryList(QDir::Files | QDir::NoDotAndDotDot,
                                                         QDir::Name | QDir::IgnoreCase);
        for (const QString& entry : entries)
            if (!addPiece(path + entry, embedded))
                m_ok = false;
        // Every piece but the last must be of the first one's size: reads find a piece by
        // dividing the position by that size.
        for (size_t i = 0; i + 1 < m_pieces.size(); ++i)
            if (m_pieces[i]->size() != m_pieces.front()->size())
                m_ok = false;
        if (m_pieces.empty())
            m_ok = false;
    } else if (!addPiece(path, embedded)) {
        m_ok = false;
    }
    if (!m_pieces.empty())
        m_pieceSize = static_cast<int32_t>(m_pieces.front()->size());
    if (m_pieceSize <= 0)
        m_ok = false;
    if (m_ok && embedded)
        m_sharedName = path.toStdString();
}

VQVortaFileQt::~VQVortaFileQt()
{
    // Destroying a QFile also ends its mappings, so the m_inPlace pointers die with the pieces.
    for (QFile* piece : m_pieces)
        delete piece;
}

bool VQVortaFileQt::addPiece(const QString& filePath, bool embedded)
{
    auto* piece = new QFile(filePath);
    if (!piece->open(QIODevice::ReadOnly)) {
        delete piece;
        return false;
    }
    const qint64 total = static_cast<qint64>(m_size) + piece->size();
    // The sum is taken in 64 bits and refused above 2147483647, so the narrowing to m_size below
    // cannot overflow.
    if (total > std::numeric_limits<int32_t>::max()) {
        delete piece;
        return false;
    }
    // An uncompressed embedded file maps to its bytes in the library's image: they are copied
    // from there straight into the reader's block, their pages mapped in one request.
    const uint8_t* inPlace = embedded && piece->size() > 0 ? piece->map(0, piece->size()) : nullptr;
    m_pieces.push_back(piece);
    m_inPlace.push_back(inPlace);
    m_size = static_cast<int32_t>(total);
    return true;
}

bool VQVortaFileQt::seek(int32_t offset)
{
    // The end itself is a valid target: a read from there delivers 0 bytes. A refused offset
    // leaves the position as it was.
    if (offset < 0 || offset > m_size)
        return false;
    m_position = offset;
    return true;
}

int32_t VQVortaFileQt::read(void* buffer, int32_t length)
{
    // m_pieceSize is 0 with no piece or an empty first one, so this also guards the divisions
    // below.
    if (!buffer || length <= 0 || m_pieceSize <= 0)
        return 0;
    char* out = static_cast<char*>(buffer);
    int32_t delivered = 0;
    while (length > 0 && m_position < m_size) {
        // With pieces of 1000 bytes, position 2500 lies in piece 2 at byte 500; a read of 800
        // takes 500 bytes there, then 300 from piece 3.
        const int32_t index = m_position / m_pieceSize;
        if (index >= pieceCount())
            break;
        QFile* piece = m_pieces[static_cast<size_t>(index)];
        const int32_t at = m_position % m_pieceSize;
        int32_t n = 0;
        if (const uint8_t* bytes = m_inPlace[static_cast<size_t>(index)]) {
            n = static_cast<int32_t>(std::min<qint64>(length, piece->size() - at));
            if (n <= 0)
                break;
            platform::mapPagesForReading(bytes + at, static_cast<size_t>(n));
            std::memcpy(out, bytes + at, static_cast<size_t>(n));
        } else {
            if (!piece->seek(at))
                break;
            const qint64 got = piece->read(out, length);
            if (got <= 0)
                break;
            n = static_cast<int32_t>(got);
        }
        out += n;
        delivered += n;
        length -= n;
        m_position += n;
    }
    return delivered;
}

#pragma once
// The data stream of the program's own byte blocks (instance chunks, MIDI assignments,
// editor state), pinned to stream version 9: big-endian 32-bit integers, texts as a byte
// count and UTF-16BE code units, byte blocks as a length and the bytes (0xFFFFFFFF: null).

#include <QByteArray>
#include <QDataStream>

static_assert(QDataStream::Qt_4_3 == 9, "stream version 9");

class QDataStreamQt43 : public QDataStream {
public:
    QDataStreamQt43(QByteArray* bytes, QIODevice::OpenMode mode) : QDataStream(bytes, mode) { pin(); }
    explicit QDataStreamQt43(const QByteArray& bytes) : QDataStream(bytes) { pin(); }
    explicit QDataStreamQt43(QIODevice* device) : QDataStream(device) { pin(); }

private:
    void pin() { setVersion(QDataStream::Qt_4_3); }
};

#pragma once
// The render mark-up: a header and items "key[type]=value;". Three forms:
//   "#OBJECT#<class>:" items for the object's fields (setValue),
//   "#INFO:"           items about the form (setInfo),
//   "#COMMAND:"        commands up to each ';' (command).
// Values escape ';' as "|c" and '|' as "||".

#include <QString>

class QTextStream;

class StringifyData {
public:
    virtual ~StringifyData();

    // The class name written after "#OBJECT#".
    virtual const char* className() const = 0;
    virtual QString serialize() const = 0;
    // Applies the text's items in order and returns the position after the last ';' used
    // (the start position when there was none), or -1 for a header that is not this
    // object's; withHeader false reads the whole text as object items.
    virtual int parse(const QString& text, bool withHeader);
    // One object item; the stream is positioned on the unescaped value.
    virtual bool setValue(const QString& key, const QString& type, QTextStream& value);
    // One "#INFO:" item.
    virtual bool setInfo(const QString& key, const QString& type, QTextStream& value);
    // One "#COMMAND:" command, untrimmed.
    virtual bool command(const QString& command);

    static QString escape(const QString& value);
    // "|c" gives ';', "||" gives '|'; any other '|' (a last one too) stays as it is.
    static QString unescape(const QString& value);
};

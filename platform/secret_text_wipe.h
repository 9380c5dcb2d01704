#pragma once

// Wiping secrets that pass through Qt's own containers: a typed key lives in a QLineEdit's QString
// and is converted on its way to the payload. Qt frees those buffers without clearing them, so
// they are overwritten here before they are let go.

class QByteArray;
class QLineEdit;
class QString;

namespace quillmar {

// Overwrites the whole allocation of `text` (its spare capacity too) with zeros and empties it.
// Implicit sharing means every other QString or QByteArray sharing that buffer is zeroed with it:
// call it on a copy only when the original is to be wiped as well. Literal and raw data, which
// Qt never owns, are only released.
void secureWipe(QString& text);
void secureWipe(QByteArray& bytes);

// Overwrites the field's text in place, then leaves the field empty with a roomy buffer of its
// own, so that typing the next secret grows no copies that would be freed unwiped.
void wipeLineEdit(QLineEdit& field);

}  // namespace quillmar

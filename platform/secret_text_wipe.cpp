#include "platform/secret_text_wipe.h"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

#include <cstring>

namespace quillmar {
namespace {

// Typed keys longer than this grow the field's buffer, and the smaller one is freed as it was.
constexpr qsizetype kFieldReserve = 512;

// The allocation may start before the first element (free space left at the front), and run past
// the last one: both are wiped.
template <typename DataPointer>
void zeroAllocation(DataPointer& d) {
    if (!d.isMutable()) {
        return;  // literal or raw data: read-only, and not a copy Qt made
    }
    auto* start = d.data() - d.freeSpaceAtBegin();
    explicit_bzero(start, static_cast<std::size_t>(d.constAllocatedCapacity()) * sizeof(*start));
}

}  // namespace

void secureWipe(QString& text) {
    zeroAllocation(text.data_ptr());
    text = QString();
}

void secureWipe(QByteArray& bytes) {
    zeroAllocation(bytes.data_ptr());
    bytes = QByteArray();
}

void wipeLineEdit(QLineEdit& field) {
    // text() shares the field's own buffer, so wiping the copy wipes the field.
    QString current = field.text();
    secureWipe(current);
    QString roomy;
    roomy.reserve(kFieldReserve);
    // The field adopts this buffer; once `roomy` is gone it is the only owner and inserts in place.
    field.setText(roomy);
}

}  // namespace quillmar

#include "platform/table/Value.h"

namespace zam {

char typeLetter(FieldType type) {
    switch (type) {
    case FieldType::Alpha:
        return 'A';
    case FieldType::Short:
        return 'S';
    case FieldType::Long:
        return 'I';
    case FieldType::AutoInc:
        return '+';
    case FieldType::Number:
        return 'N';
    case FieldType::Currency:
        return '$';
    case FieldType::Bcd:
        return '#';
    case FieldType::Logical:
        return 'L';
    case FieldType::Date:
        return 'D';
    case FieldType::Time:
        return 'T';
    case FieldType::Timestamp:
        return '@';
    case FieldType::Memo:
        return 'M';
    case FieldType::Blob:
        return 'B';
    case FieldType::Bytes:
        return 'Y';
    }
    return '?';
}

bool isIntegerType(FieldType type) {
    switch (type) {
    case FieldType::Short:
    case FieldType::Long:
    case FieldType::AutoInc:
    case FieldType::Date:
    case FieldType::Time:
        return true;
    default:
        return false;
    }
}

bool isFloatType(FieldType type) {
    switch (type) {
    case FieldType::Number:
    case FieldType::Currency:
    case FieldType::Bcd:
    case FieldType::Timestamp:
        return true;
    default:
        return false;
    }
}

} // namespace zam

#include <memory>
#include <string>
#include <unicode/uidna.h>

#include "url/idna.h"

namespace quorvane::url::idna {
namespace {

// ICU's UTS #46 has no switch for the hyphen and length checks, so it runs with the rest and those
// errors are ignored below. ICU is already in the process through WebKitGTK, and its instance is
// immutable and documented as safe to use from several threads at once, so one is opened for the
// process's life.
constexpr uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                    UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                    UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct IdnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Null when ICU cannot open it (its data missing), which makes every domain that needs it fail.
const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(
            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        if (U_FAILURE(status)) {
            uidna_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<UIDNA, IdnaCloser>(opened);
    }();
    return idna.get();
}

} // namespace

Result<size_t> to_ascii(std::string_view domain, std::span<char> out) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) {
        return make_error(std::string(kUnavailable) + " (ICU data missing)");
    }
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0)) {
        return make_error("invalid host");
    }
    return static_cast<size_t>(length);
}

} // namespace quorvane::url::idna

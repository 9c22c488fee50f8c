// XML toolkit on arbitrary bytes: no crash, no read outside the input, no
// hang; events stay inside the text and within the depth limit, and decoded
// text never grows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "trackfiles/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    XmlReader r = xml_reader(text);
    XmlEvent e;
    size_t lastOffset = 0;
    int events = 0;
    while (xml_read_next(r, e)) {
        if (e.endOffset > text.size() || e.offset >= e.endOffset) std::abort();
        if (e.offset < lastOffset) std::abort();
        lastOffset = e.offset;
        if (e.depth < 1 || e.depth > r.limits.maxDepth) std::abort();
        if (++events > static_cast<int>(2 * size + 2)) std::abort();  // no loop without progress
        std::string value;
        (void)xml_get_attribute(e.attributes, "hash", value, 79);
        if (value.size() > 79) std::abort();
        const std::string decoded = xml_element_text(e);
        if (decoded.size() > e.text.size()) std::abort();
        std::string norm = decoded;
        normalize_whitespace(norm);
        GarminTime t;
        bool zone = false;
        (void)parse_iso_time(norm, t, zone);
    }
    if (r.error == 0 && r.depth != 0) std::abort();
    return 0;
}

#include "protocols/modules.h"

#include "link/session.h"

namespace kestrum {

// Add one line per module: `extern const ModuleEntry kFlytecModule;` above
// and `&kFlytecModule,` below.
void register_protocol_modules() {
    static const ModuleEntry* const kModules[] = {
        nullptr,  // keeps the array non-empty until the first module lands
    };
    for (const ModuleEntry* m : kModules)
        if (m) register_module(*m);
}

}  // namespace kestrum

// Compiled against one of the lower libraries only, this must not build: the window's and the
// tools' headers, and Qt's, are out of their reach. The test passes when the compiler says it
// cannot find the header named by KT_PROBE_HEADER, and fails when the library hands its users
// Qt's definitions.
#ifdef QT_CORE_LIB
#error "layer probe: compiled as Qt code"
#endif
#include KT_PROBE_HEADER

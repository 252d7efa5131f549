// The shader-parameter base's one out-of-line answer (which anchors its virtual table).
#include "Render/Device/ShaderParams.h"

const Symbol &ShaderParams::GetLightingGroup() const {
    static const Symbol sEmpty;
    return sEmpty;
}

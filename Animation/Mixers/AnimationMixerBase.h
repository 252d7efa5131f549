// AnimationMixerBase: the animated value that stands for an animated property when several
// controllers play values on it at once; it holds them by priority and weight and combines their
// answers. A mixer answers itself as its mixer (GetMixer). Mixers are made through operation 7 of
// the value type's description (MetaOperation_CreateAnimMixer), whose user data is a
// MetaOpCreateAnimMixerData: a non-zero request word asks for no mixer.
// So far the least of it: the vertex-sample values make their mixer, which holds no values yet
// and answers as an empty mixer does (contribution 0, the samples left as they were); adding,
// ordering and mixing values come with the mixer classes of every value type.
#pragma once

#include <cstdint>

#include "Animation/Values/AnimationValueInterfaceBase.h"

class AnimationMixerBase : public AnimationValueInterfaceBase {
public:
    AnimationMixerBase *GetMixer() override { return this; }
};

// The user data of operation 7.
struct MetaOpCreateAnimMixerData {
    uint32_t mRequest = 0;
    AnimationMixerBase *mpResult = nullptr;
};

// The mixer of values of type T.
template <class T> class AnimationMixer;

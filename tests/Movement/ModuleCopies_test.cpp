// Copies of the mover and the walk animator made through their types' object functions (as a
// copy of a node's attachments would make them): a copy joins its list on its own, registers no
// callback, holds no controller, and its end leaves the original whole.
#include "tests/Movement/MovementTestSupport.h"

using namespace movement_test;

namespace {

class ModuleCopiesTest : public MovementFixture {
protected:
    // How many key callbacks of the agent's set target `owner`.
    int CallbacksOf(const void *owner) {
        int n = 0;
        PropertySet *props = mpHero->GetProperties();
        for (PropertySet::KeyCallbacks *e = props->mKeyCallbacks.GetHead(); e != nullptr;
             e = LinkedList<PropertySet::KeyCallbacks, 0>::Next(e))
            for (FunctionBase *f = e->mCallbacks.GetHead(); f != nullptr; f = LinkedList<FunctionBase, 0>::Next(f))
                if (f->GetObject() == owner)
                    ++n;
        return n;
    }
    template <class T> static T *Copy(T *source) {
        MetaClassDescription *type = GetMetaClassDescription<T>();
        void *block = type->mpVTable->New();
        type->mpVTable->Destroy(block);
        type->mpVTable->CopyConstruct(block, source);
        return static_cast<T *>(block);
    }
    template <class T> static void Delete(T *object) { GetMetaClassDescription<T>()->mpVTable->Delete(object); }
};

TEST_F(ModuleCopiesTest, AMoverCopyStartsWithoutMixersOrControllers) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({}));
    Handle<Animation> walk(mpCache->RetrieveObject(String("mover_relative.anm"), GetMetaClassDescription<Animation>()));
    Ptr<PlaybackController> c(PlaybackController::New());
    c->SetLength(1.0f);
    AnimationManager::GetOrCreate(mpHero)->ApplyAnimation(c.get(), walk.GetObject(), ~0u, 0, 0);
    c->Play();
    Mover *mover = mpHero->mpNode->GetObjData<Mover>(Symbol(), false);
    ASSERT_NE(mover, nullptr);
    ASSERT_NE(mover->GetRelativeMixer(), nullptr);
    const int movers = Mover::GetList().GetCount();
    const int listeners = c->mStopCallbacks.GetCount();

    Mover *copy = Copy(mover);
    EXPECT_EQ(Mover::GetList().GetCount(), movers + 1);
    EXPECT_EQ(Mover::GetList().GetTail(), copy);
    EXPECT_EQ(copy->GetAgent(), mpHero);
    EXPECT_EQ(copy->GetFlags(), mover->GetFlags());
    EXPECT_EQ(copy->GetRelativeMixer(), nullptr);
    EXPECT_EQ(copy->GetAbsoluteMixer(), nullptr);
    EXPECT_EQ(copy->GetControllerCount(), 0);
    EXPECT_EQ(c->mStopCallbacks.GetCount(), listeners);
    Delete(copy);
    EXPECT_EQ(Mover::GetList().GetCount(), movers);
    EXPECT_TRUE(Mover::GetList().Contains(mover));

    // The original still moves its agent and still hears its controller's end.
    const float z = HeroPosition().z;
    Frame();
    EXPECT_NEAR(HeroPosition().z, z + kFrame, 1e-6f);
    c->Kill();
    EXPECT_EQ(mover->GetControllerCount(), 0);
}

TEST_F(ModuleCopiesTest, AWalkAnimatorCopyTakesTheSettingsOnly) {
    ASSERT_NO_FATAL_FAILURE(OpenYard({Value("Walk Animation - Idle", Named("idle.anm")),
                                      Value("Walk Animation - Forward", Named("walk_forward.anm")),
                                      Value("Walk Animation - Fade In Time", 0.3f)}));
    ASSERT_NE(mpWalker, nullptr);
    const int walkers = WalkAnimator::GetList().GetCount();
    const int callbacks = CallbacksOf(mpWalker);
    EXPECT_EQ(callbacks, 20) << "one callback a key";

    WalkAnimator *copy = Copy(mpWalker);
    EXPECT_EQ(WalkAnimator::GetList().GetCount(), walkers + 1);
    EXPECT_EQ(CallbacksOf(copy), 0);
    EXPECT_EQ(copy->GetAgent(), nullptr);
    EXPECT_EQ(copy->GetIdleController(), nullptr);
    EXPECT_EQ(copy->GetForwardController(), nullptr);
    EXPECT_EQ(copy->GetForwardAnimation(), nullptr);
    EXPECT_FLOAT_EQ(copy->GetFadeInTime(), 0.3f);
    EXPECT_EQ(copy->GetPrevPos(), mpWalker->GetPrevPos());
    WalkAnimator::UpdateAll(kFrame); // a copy without an agent has nothing to update
    Delete(copy);
    EXPECT_EQ(WalkAnimator::GetList().GetCount(), walkers);
    EXPECT_EQ(CallbacksOf(mpWalker), callbacks);

    // The original's controllers play on and its keys still reach it.
    PlaybackController *idle = mpWalker->GetIdleController();
    ASSERT_NE(idle, nullptr);
    EXPECT_FALSE(idle->TestFlags(PlaybackController::eFinished));
    SetHeroKey("Walk Animation - Fade In Time", 0.6f);
    EXPECT_FLOAT_EQ(mpWalker->GetFadeInTime(), 0.6f);
}

} // namespace

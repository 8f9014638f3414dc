/*
 * Checks the order in which scene objects and their components wake, update, sleep and end, as
 * well as cloning, finding, reparenting and scene changes. Tracer components append each hook they
 * note to one trace vector in the fixture, and the tests compare it whole, so order and repeats
 * count too. Changes made between steps either run their hooks at once, as adding or hiding does,
 * or wait for a frame, as destroying does. Clearing the trace before an action leaves only what
 * follows from it.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math.h"
#include "support/engine_fixture.h"

namespace sheetlens {
namespace {

// Writes every hook it receives into a shared trace, prefixed by its tag.
class Tracer final : public ComponentOf<Tracer> {
  public:
    Tracer(std::string tag, std::vector<std::string>* trace) : tag(std::move(tag)), trace(trace) {}

    std::string tag;
    std::vector<std::string>* trace = nullptr;
    SceneObject* target = nullptr;  // a reference that cloning must remap when it points inside

    void Awake() override { Note("awake"); }
    void OnEnable() override { Note("enable"); }
    void Start() override { Note("start"); }
    void Update() override { Note("update"); }
    void OnDisable() override { Note("disable"); }
    void OnDestroy() override { Note("destroy"); }
    void OnApplicationPause(bool paused) override { Note(paused ? "pause" : "resume"); }
    void OnApplicationFocus(bool focused) override { Note(focused ? "focus" : "blur"); }

  protected:
    // Lets a clone point at its own parts: a target inside the copied tree is swapped for its
    // copy, one outside is kept. Without it, the clone would still point into the template.
    void RemapReferences(const CloneMap& map) override { map.Remap(target); }

  private:
    void Note(const std::string& what) { trace->push_back(tag + ":" + what); }
};

class SceneTest : public testing::EngineTest {
  protected:
    Tracer& AddTracer(SceneObject& object, std::string tag) {
        return object.AddComponent<Tracer>(std::move(tag), &trace);
    }
    std::vector<std::string> trace;
};

using Trace = std::vector<std::string>;

TEST_F(SceneTest, LifecycleRunsAwakeAndEnableOnAddStartBeforeTheFirstUpdateAndEndsWithDestroy) {
    auto& object = engine.CreateObject("a");
    AddTracer(object, "a");
    EXPECT_EQ(trace, (Trace{"a:awake", "a:enable"}));
    Step(2);
    engine.Destroy(object);
    Step();
    // Step(2) gives the start and two updates. Destroy waits for the end of its frame, so the
    // third step still updates once before disable and destroy.
    EXPECT_EQ(trace, (Trace{"a:awake", "a:enable", "a:start", "a:update", "a:update", "a:update", "a:disable",
                            "a:destroy"}));
}

TEST_F(SceneTest, ASceneBuildDefersWakingUntilItsSettingsAreSet) {
    {
        // Waking waits for the end of this scope. That lets `hidden` get its tracer first, be
        // switched off after, and still never wake; outside a scope, adding the tracer would wake
        // it at once.
        Engine::SceneBuildScope build(engine);
        auto& object = engine.CreateObject("a");
        AddTracer(object, "a");
        auto& hidden = engine.CreateObject("hidden");
        AddTracer(hidden, "hidden");
        hidden.SetActive(false);
        EXPECT_TRUE(trace.empty());
    }
    EXPECT_EQ(trace, (Trace{"a:awake", "a:enable"}));
}

TEST_F(SceneTest, ActiveInHierarchyFollowsParentsAndHooksFollowTheChange) {
    auto& parent = engine.CreateObject("parent");
    auto& child = engine.CreateObject("child", &parent);
    auto& grandchild = engine.CreateObject("grandchild", &child);
    grandchild.SetActive(false);
    AddTracer(child, "child");
    AddTracer(grandchild, "grand");  // inactive: wakes on its first activation
    trace.clear();

    parent.SetActive(false);
    EXPECT_FALSE(child.activeInHierarchy());
    EXPECT_TRUE(child.activeSelf());
    EXPECT_EQ(trace, (Trace{"child:disable"}));  // the grandchild was already off

    trace.clear();
    grandchild.SetActive(true);  // still under an inactive parent: nothing runs
    EXPECT_TRUE(trace.empty());
    parent.SetActive(true);
    // The child woke when its tracer was added, so it only enables again; the grandchild has never
    // been active and wakes first. Parents come before children.
    EXPECT_EQ(trace, (Trace{"child:enable", "grand:awake", "grand:enable"}));
}

TEST_F(SceneTest, DisabledComponentsWakeButNeitherEnableNorUpdate) {
    auto& object = engine.CreateObject("a");
    {
        Engine::SceneBuildScope build(engine);
        // Needs the scope: added outside one, the tracer would be enabled before SetEnabled(false)
        // could run.
        AddTracer(object, "a").SetEnabled(false);
    }
    Step();
    EXPECT_EQ(trace, (Trace{"a:awake"}));
    object.GetComponent<Tracer>()->SetEnabled(true);
    Step();
    // Awake is not repeated, and Start, held back while disabled, runs before the first update.
    EXPECT_EQ(trace, (Trace{"a:awake", "a:enable", "a:start", "a:update"}));
}

TEST_F(SceneTest, InstantiateCopiesTheTemplateTreeAndRemapsInnerReferences) {
    auto& shelf = engine.CreateTemplate("Target");
    auto& inner = engine.CreateObject("Inner", &shelf);
    inner.transform().localPosition = glm::vec3(1, 2, 3);
    auto& outside = engine.CreateObject("Outside");
    Tracer& toInner = AddTracer(shelf, "t");
    toInner.target = &inner;
    Tracer& toOutside = AddTracer(inner, "i");
    toOutside.target = &outside;
    EXPECT_EQ(trace, Trace{});  // templates never wake
    EXPECT_EQ(engine.FindObjectOfType<Tracer>(), nullptr);

    auto& clone = engine.Instantiate(shelf);
    EXPECT_EQ(clone.name(), "Target");
    SceneObject* clonedInner = clone.FindChild("Inner");
    ASSERT_NE(clonedInner, nullptr);
    EXPECT_EQ(clonedInner->transform().localPosition, glm::vec3(1, 2, 3));
    EXPECT_EQ(clone.GetComponent<Tracer>()->target, clonedInner);
    EXPECT_EQ(clonedInner->GetComponent<Tracer>()->target, &outside);
    EXPECT_EQ(clone.GetComponent<Tracer>()->tag, "t");
    EXPECT_EQ(trace, (Trace{"t:awake", "t:enable", "i:awake", "i:enable"}));
}

TEST_F(SceneTest, WeakHandlesReadAsNoneOnceTheTargetIsDestroyed) {
    auto& object = engine.CreateObject("a");
    Weak<SceneObject> handle(&object);
    Weak<Tracer> component(&AddTracer(object, "a"));
    engine.Destroy(object);
    EXPECT_TRUE(handle);  // still there until the end of the frame
    Step();
    EXPECT_FALSE(handle);
    EXPECT_EQ(component.get(), nullptr);
}

TEST_F(SceneTest, FindingSkipsInactiveObjectsUnlessAskedAndTemplatesAlways) {
    auto& panel = engine.CreateObject("Panel");
    AddTracer(panel, "p");
    panel.SetActive(false);
    EXPECT_EQ(engine.Find("Panel"), nullptr);
    EXPECT_EQ(engine.Find("Panel", IncludeInactive::Yes), &panel);
    EXPECT_EQ(engine.FindObjectOfType<Tracer>(), nullptr);
    EXPECT_NE(engine.FindObjectOfType<Tracer>(IncludeInactive::Yes), nullptr);
}

TEST_F(SceneTest, ReparentingKeepsTheWorldPlacementByDefault) {
    auto& a = engine.CreateObject("a");
    a.transform().localPosition = glm::vec3(10, 0, 0);
    a.transform().localRotation = EulerDegrees(0, 90, 0);
    a.transform().localScale = glm::vec3(2);
    auto& b = engine.CreateObject("b");
    b.transform().localPosition = glm::vec3(0, 0, 5);

    // The local values are worked out anew so that b stays at (0,0,5). Its offset from a is
    // (-10,0,5); undoing the 90-degree turn gives (-5,0,-10), and halving for a's scale gives
    // (-2.5,0,-5). The local scale becomes 0.5.
    b.SetParent(&a);
    EXPECT_EQ(b.parent(), &a);
    const glm::vec3 world = b.transform().position();
    EXPECT_NEAR(world.x, 0, 1e-4);
    EXPECT_NEAR(world.z, 5, 1e-4);
    EXPECT_NEAR(b.transform().lossyScale().x, 1, 1e-5);

    // b lands at (-2.5,0,-5), its local values now being read as world ones.
    b.SetParent(nullptr, false);
    EXPECT_EQ(b.parent(), nullptr);
    EXPECT_NE(b.transform().position(), world);  // local values kept, so the world placement moved
}

TEST_F(SceneTest, LoadingASceneEndsTheOldOneAtTheEndOfTheFrame) {
    engine.RegisterScene("one", [this](Engine& e) { AddTracer(e.CreateObject("x"), "one"); });
    engine.RegisterScene("two", [this](Engine& e) { AddTracer(e.CreateObject("y"), "two"); });
    engine.LoadScene("one");
    Step();
    trace.clear();

    // The engine comes in as a parameter, which the coroutine keeps in its own frame; a capture
    // would stay in the lambda object and have to outlive the task.
    auto loader = [](Engine& e) -> FrameTask {
        co_await NextFrame();
        e.LoadScene("two");  // during a frame: deferred to its end
    };
    engine.Find("x")->GetComponent<Tracer>()->StartTask(loader(engine));
    EXPECT_EQ(engine.sceneName(), "one");
    Step();
    EXPECT_EQ(engine.sceneName(), "two");
    // The old scene gets the frame's update before it ends; the new one wakes in the same frame
    // but has no start or update until the next.
    EXPECT_EQ(trace, (Trace{"one:update", "one:disable", "one:destroy", "two:awake", "two:enable"}));
    EXPECT_EQ(engine.Find("x"), nullptr);

    // An unregistered name logs its error in the call itself, with no step needed, and leaves the
    // running scene alone.
    engine.LoadScene("missing");
    EXPECT_EQ(logged->CountContaining("'missing'"), 1);
    EXPECT_EQ(engine.sceneName(), "two");
}

TEST_F(SceneTest, PauseAndFocusReachActiveComponentsAtTheStartOfTheNextFrame) {
    AddTracer(engine.CreateObject("a"), "a");
    Step();
    trace.clear();
    engine.PostApplicationPause(true);
    engine.PostApplicationFocus(false);
    EXPECT_TRUE(trace.empty());
    Step();
    // Both were queued by the posts above and arrive in the order posted, ahead of the frame's
    // update.
    EXPECT_EQ(trace, (Trace{"a:pause", "a:blur", "a:update"}));
}

// The engine keeps its list of updating components between frames in which nothing changed: every
// change that adds, removes or reorders one must still show in the next frame's updates.
TEST_F(SceneTest, UpdatesFollowEveryChangeMadeAfterQuietFrames) {
    auto& a = engine.CreateObject("a");
    auto& b = engine.CreateObject("b");
    AddTracer(a, "a");
    Tracer& tracerB = AddTracer(b, "b");
    auto& shelf = engine.CreateTemplate("shelf");
    AddTracer(shelf, "t");
    // Clearing first drops hooks the change ran at once, such as a:disable; the filter drops those
    // run in the frames, such as t:start. What is left is three frames of updates.
    auto updates = [this] {
        trace.clear();
        Step(3);  // the change, then two quiet frames
        std::erase_if(trace, [](const std::string& line) { return !line.ends_with(":update"); });
        return trace;
    };
    // Starts both tracers and gives quiet frames, so the first case, which changes nothing,
    // already relies on the kept list.
    Step(3);
    struct Case {
        const char* change;
        std::function<void()> make;
        Trace expected;  // three frames of updates
    };
    // Cases build on each other and can't be reordered: each starts from what the one before left.
    // Moving a under b puts it after b, since updates go parent first, and the clone comes last. A
    // destroyed object still updates in the frame that ends it, so a appears once in the last
    // case.
    const Case cases[] = {
        {"nothing", [] {}, {"a:update", "b:update", "a:update", "b:update", "a:update", "b:update"}},
        {"a hidden", [&a] { a.SetActive(false); }, {"b:update", "b:update", "b:update"}},
        {"a shown",
         [&a] { a.SetActive(true); },
         {"a:update", "b:update", "a:update", "b:update", "a:update", "b:update"}},
        {"b disabled", [&tracerB] { tracerB.SetEnabled(false); }, {"a:update", "a:update", "a:update"}},
        {"b enabled",
         [&tracerB] { tracerB.SetEnabled(true); },
         {"a:update", "b:update", "a:update", "b:update", "a:update", "b:update"}},
        {"a moved under b",
         [&] { a.SetParent(&b); },
         {"b:update", "a:update", "b:update", "a:update", "b:update", "a:update"}},
        {"a clone of the shelf",
         [&] { engine.Instantiate(shelf); },
         {"b:update", "a:update", "t:update", "b:update", "a:update", "t:update", "b:update", "a:update",
          "t:update"}},
        {"a destroyed",
         [&] { engine.Destroy(a); },
         {"b:update", "a:update", "t:update", "b:update", "t:update", "b:update", "t:update"}},
    };
    for (const Case& c : cases) {
        c.make();
        EXPECT_EQ(updates(), c.expected) << c.change;
    }
}

}  // namespace
}  // namespace sheetlens

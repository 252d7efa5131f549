// Loading and saving a graph dialog of every node kind, each beside its anchor in the same run.
// The dialog: 200 folders, each holding one chain of 10 nodes (2,000 nodes), the kinds taken in
// turn from all sixteen, with their children (two choices of two conditions, a pre- and a
// post-choice, a case, two sequence elements, a parallel element), a wait condition, and 10 lines
// per exchange.
//  - Loading it through the object cache (the dialog's id, name and child maps included), against
//    a hand-written decoder of the same bytes into plain structs with the id and name maps
//    (goal: at most 1.5 times its time);
//  - saving the loaded dialog, against writing the same bytes from the plain structs (goal: at
//    most 1.5 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Console.h"
#include "Dialog/Graph/Dlg.h"
#include "Dialog/Graph/DlgClassInfo.h"
#include "Dialog/Graph/DlgConditionKinds.h"
#include "Dialog/Graph/DlgNodeExchange.h"
#include "Dialog/Graph/DlgNodeKinds.h"
#include "Resource/ObjCache/HandleObjectInfo.h"
#include "Resource/ObjCache/ObjCacheMgr.h"
#include "Types/TypeRegistration.h"
#include "bench/BenchAnchor.h"
#include "bench/HandParser.h"
#include "tests/Core/Reflection/MetaStreamTestSupport.h"
#include "bench/HeldWorld.h"

namespace {

// 200 folders of 10 nodes make 2,000 nodes, so each of the 16 kinds comes up 125 times and the
// exchanges hold 1,250 lines in all.
constexpr int kFolders = 200, kChainLength = 10, kLinesPerExchange = 10;
const char *const kDialogName = "kinds_bench.dlog";

// --- The dialog, built and written once ---------------------------------------------------------

DlgObjID KindsBenchID(const std::string &text) { return DlgObjID(Symbol(text.c_str())); }

// Makes a node through the factory registered for its type number, then finds its kind by trying
// casts and fills in the matching content. Kinds without a branch, such as start, exit or jump,
// keep their defaults beyond ID and name. The caller sets the links and adds the node to the
// dialog.
DlgNode *KindsBenchNode(int32_t type, const std::string &id) {
    DlgNode *node = DlgNodeClassInfo::FindByTypeID(type)->mpFactory->Create().get();
    node->mDlgObjID = KindsBenchID(id);
    node->mName = Symbol(("name-" + id).c_str());
    // Children and conditions share one counter, so their IDs do not collide within a node. A
    // choices node "n-0-3" uses c0 for its first choice, c1 and c2 for that choice's conditions,
    // c3 to c5 for the second choice, then c6 and c7 for the pre- and post-choice.
    int serial = 0;
    auto childID = [&] { return KindsBenchID(id + "-c" + std::to_string(serial++)); };
    auto child = [&](DlgChild *c) {
        c->mDlgObjID = childID();
        // The link leads back to the node that holds the child, so children need no further nodes
        // and the total stays at 2,000.
        c->SetLink(KindsBenchID(id));
        return c;
    };
    if (auto *choices = dynamic_cast<DlgNodeChoices *>(node)) {
        for (int i = 0; i < 2; ++i) {
            // The helper returns the base type; the cast back is sound because the object was made
            // as a DlgChoice in the same expression.
            auto *choice = static_cast<DlgChoice *>(child(new DlgChoice()));
            auto *time = new DlgConditionTime();
            time->mDlgObjID = childID();
            choice->AddCondition(time);
            auto *input = new DlgConditionInput();
            input->mDlgObjID = childID();
            choice->AddCondition(input);
            choices->mChoices.AddChild(choice);
        }
        choices->mPreChoice.AddChild(child(new DlgChoicesChildPre()));
        choices->mPostChoice.AddChild(child(new DlgChoicesChildPost()));
    } else if (auto *conditional = dynamic_cast<DlgNodeConditional *>(node)) {
        conditional->mCases.AddChild(child(new DlgConditionalCase()));
    } else if (auto *sequence = dynamic_cast<DlgNodeSequence *>(node)) {
        sequence->mElements.AddChild(child(new DlgNodeSequence::Element()));
        sequence->mElements.AddChild(child(new DlgNodeSequence::Element()));
        // One entry makes the sequence's list of class IDs non-empty, so the hand decoder's loop
        // over it has something to read.
        sequence->mElemUseCriteria.mClassIDs.Insert(4);
    } else if (auto *parallel = dynamic_cast<DlgNodeParallel *>(node)) {
        parallel->mPElements.AddChild(child(new DlgNodeParallel::PElement()));
    } else if (auto *wait = dynamic_cast<DlgNodeWait *>(node)) {
        auto *time = new DlgConditionTime();
        time->mDlgObjID = childID();
        wait->AddCondition(time);
    } else if (auto *exchange = dynamic_cast<DlgNodeExchange *>(node)) {
        exchange->mhChore = Handle<Chore>(String("talk.chore"));
        DlgLineCollection *lines = exchange->GetOrCreateLineCollection();
        for (int32_t line = 1; line <= kLinesPerExchange; ++line) {
            // The map key and the line's own ID are the same number, and the entry added below
            // refers to the line by it.
            lines->mLines[line].miUniqueID = line;
            lines->mLines[line].mLangResProxy.mID = 1000u + static_cast<uint32_t>(line);
            exchange->mEntries.Add({line, DlgNodeExchange::Entry::eLine});
        }
        lines->miNextUniqueID = kLinesPerExchange + 1;
    } else if (auto *script = dynamic_cast<DlgNodeScript *>(node)) {
        script->mScriptText = "print('bench')";
    } else if (auto *text = dynamic_cast<DlgNodeText *>(node)) {
        text->mLangResProxy.mID = 77;
    }
    return node;
}

// Gives each folder one head child that links to the first node of its chain; the nodes themselves
// belong to the dialog and are tied together by ID. The parent map is rebuilt at the end, when all
// children are in place.
void BuildKindsBenchDialog(Dlg &dialog) {
    dialog.mDlgObjID = KindsBenchID("kinds-bench");
    dialog.mName = kDialogName;
    dialog.mProjectID = 0;
    dialog.mLangDB.mProjectID = 0;
    // Runs on across folders: folder 0 gets types 1 to 10, folder 1 gets 11 to 16 and then 1 to 4,
    // so chains start with differing kinds.
    int kind = 0;
    for (int f = 0; f < kFolders; ++f) {
        auto *folder = new DlgFolder();
        folder->mDlgObjID = KindsBenchID("folder-" + std::to_string(f));
        folder->mName = Symbol(("folder-" + std::to_string(f)).c_str());
        auto *head = new DlgFolderChild();
        head->mDlgObjID = KindsBenchID("head-" + std::to_string(f));
        head->SetLink(KindsBenchID("n-" + std::to_string(f) + "-0"));
        folder->AddChild(head);
        dialog.AddFolder(folder);
        for (int k = 0; k < kChainLength; ++k) {
            const std::string id = "n-" + std::to_string(f) + "-" + std::to_string(k);
            DlgNode *node = KindsBenchNode(1 + (kind++ % 16), id);
            // The first node of a chain points back to the folder's head child, not to a node;
            // later ones point to the node before them.
            node->mPrev.mDlgObjID = k == 0 ? head->GetID() : KindsBenchID("n-" + std::to_string(f) + "-" + std::to_string(k - 1));
            if (k == 0)
                node->mFlags.Set(DlgNode::eFirstInChain);
            // The last node of a chain keeps its default next link, which ends the chain.
            if (k + 1 < kChainLength)
                node->mNext.mDlgObjID = KindsBenchID("n-" + std::to_string(f) + "-" + std::to_string(k + 1));
            dialog.AddNode(node);
        }
    }
    dialog.RebuildChildParentMap();
}

// --- Plain structs, the hand decoder and the hand writer ------------------------------------------

struct HSym {
    uint64_t crc = 0;
};
struct HVis {
    bool dies = false;
    uint32_t flags = 0, typeFlags = 0;
    int32_t evals = 0;
    std::string script;
};
struct HLink {
    HSym id;
    int32_t cc = 0;
};
// One struct for all condition kinds; duration and seconds are filled for a time condition and
// stay 0 for others.
struct HCond {
    HSym kind, id;
    int32_t duration = 0;
    float seconds = 0;
};
// One struct for all child kinds: conds is used by choices, repeat and position by sequence
// elements, and the kind tells which of them are in the bytes.
struct HChild {
    HSym kind, id, name;
    HLink link;
    HVis vis;
    uint32_t props = 0;
    std::vector<HCond> conds;
    int32_t repeat = 0, position = 0;
};
// Has no place for items or nested groups, since the reader accepts a group only when both lists
// are empty.
struct HGroup {
    int32_t op = 0, groupOp = 0, type = 0;
    std::string name;
};
struct HRule {
    std::string name, agentCategory;
    uint32_t flags = 0;
    HGroup groups[3];
};
// The key comes from the map and uid from the line stored under it; both are kept, as both are in
// the bytes.
struct HLine {
    int32_t key = 0, uid = 0;
    uint32_t lang = 0;
};
// One flat struct for all sixteen kinds. Fields such as ints, handle and text are reused, and what
// they hold depends on the kind, so HandReader::Node and HandWriter::Node must use the same slot
// for the same value.
struct HNode {
    HSym kind, id, name;
    HVis vis;
    uint32_t props = 0, task = 0, flags = 0;
    HLink prev, next, jump;
    int32_t cc = 0;
    std::string handle, text, handle2;
    int32_t ints[6] = {};
    float number = 0;
    bool flag1 = false, flag2 = false;
    HSym symbol;
    // A choices node fills all three sets in file order; conditional, sequence and parallel nodes
    // use the first one.
    std::vector<HChild> sets[3];
    std::vector<HCond> conds;
    std::vector<std::pair<int32_t, int32_t>> entries;
    int32_t nextLine = 0;
    std::vector<HLine> lines;
    int32_t criteria[4] = {};
    uint32_t classFlags = 0;
    std::vector<int32_t> classIDs;
    HRule rule;
};
struct HChainHead {
    HSym id, name;
    HLink link;
    HVis vis;
    uint32_t props = 0;
};
struct HFolder {
    HSym id, name;
    uint32_t task = 0;
    std::vector<HChainHead> heads;
};
// The decoded dialog. The maps give indices into nodes rather than pointers.
struct HDialog {
    std::vector<uint8_t> head; // the dialog's own members, kept as bytes
    std::vector<HFolder> folders;
    std::vector<HNode> nodes;
    std::unordered_map<uint64_t, int32_t> byID, byName;
};

// The kinds' class Symbols.
struct KindSyms {
    uint64_t start, exit, exchange, choices, text, notes, chore, idle, script, logic, wait, jump, cancel, conditional,
        sequence, parallel, choice, rule, time, input, element;
    KindSyms() {
        auto s = [](const char *t) { return Symbol(t).mCrc64; };
        start = s("DlgNodeStart"), exit = s("DlgNodeExit"), exchange = s("DlgNodeExchange");
        choices = s("DlgNodeChoices"), text = s("DlgNodeText"), notes = s("DlgNodeNotes"), chore = s("DlgNodeChore");
        idle = s("DlgNodeIdle"), script = s("DlgNodeScript"), logic = s("DlgNodeLogic"), wait = s("DlgNodeWait");
        jump = s("DlgNodeJump"), cancel = s("DlgNodeCancelChoices"), conditional = s("DlgNodeConditional");
        sequence = s("DlgNodeSequence"), parallel = s("DlgNodeParallel"), choice = s("DlgChoice");
        rule = s("DlgConditionRule"), time = s("DlgConditionTime"), input = s("DlgConditionInput");
        element = s("DlgNodeSequence::Element");
    }
};
// Built on the first call. The hand benchmarks decode the dialog once before their timed loops, so
// the hashing is not part of their figures.
const KindSyms &Kinds() {
    static const KindSyms sKinds;
    return sKinds;
}

// Decodes the dialog's parts on top of a HandParser. Errors are not returned: a bad size or count
// asks the parser for a span of -1 bytes, and HandRead asks it at the end whether all went well.
// Reads must follow the byte order exactly, since no method looks ahead.
class HandReader {
public:
    explicit HandReader(HandParser &p) : p(p) {}
    uint32_t U32() { return static_cast<uint32_t>(p.Int()); }
    // A block: its size word, checked against what is left.
    void Block() {
        // The size counts its own four bytes, so a block around one integer says 8 and 4 bytes
        // follow. The end is not remembered: the content is read in line, and a wrong layout shows
        // up later in the decoding.
        const uint32_t size = U32();
        if (size < 4 || size - 4 > p.Left())
            p.Span(-1);
    }
    HSym Sym() {
        HSym s;
        // Eight bytes of hash, then a length and that many bytes of text, which are stepped over.
        p.Take(&s.crc, 8);
        p.Span(p.Int()); // the tool text
        return s;
    }
    std::string Str() {
        const int32_t n = p.Int();
        // The result is tested before n becomes a size, so a negative length gives an empty string
        // and not a huge one.
        const uint8_t *at = p.Span(n);
        return at != nullptr ? std::string(reinterpret_cast<const char *>(at), static_cast<size_t>(n)) : std::string();
    }
    // The comma runs the block check first and returns the string.
    std::string BlockStr() { return Block(), Str(); }
    HSym Ident() { return Block(), Sym(); }
    // A Symbol within two blocks. With an empty text that is 12 bytes for the Symbol, 16 with the
    // first block and 20 with the second.
    HSym Owner() { return Block(), Ident(); }
    HLink Link() {
        HLink l;
        Block();
        l.id = Owner();
        l.cc = p.Int();
        return l;
    }
    void Vis(HVis &v) {
        // Two blocks open at the same place, one around the other, so two size words come in a
        // row.
        Block();
        Block();
        char c = 0;
        p.Take(&c, 1);
        // Booleans are stored as the characters '0' and '1', not as the numbers.
        v.dies = c == '1';
        v.flags = U32();
        Block();
        v.typeFlags = U32();
        v.evals = p.Int();
        v.script = BlockStr();
    }
    uint32_t Props() {
        Block();
        Block();
        return U32();
    }
    bool Bool() {
        char c = 0;
        p.Take(&c, 1);
        return c == '1';
    }
    void Group(HGroup &g) {
        Block();
        g.op = p.Int();
        Block();
        // The list is only accepted when empty; any other count fails the parse, since its items
        // could not be decoded.
        if (p.Int() != 0)
            p.Span(-1); // the bench's rules hold no items
        Block();
        if (p.Int() != 0)
            p.Span(-1);
        g.groupOp = p.Int();
        g.type = p.Int();
        g.name = BlockStr();
    }
    void Rule(HRule &r) {
        Block();
        r.name = BlockStr();
        r.flags = U32();
        // The number of groups is fixed at three and no count stands in the bytes.
        for (HGroup &g : r.groups)
            Group(g);
        r.agentCategory = BlockStr();
    }
    void Conditions(std::vector<HCond> &out) {
        const int32_t n = p.Int();
        // An entry starts with an 8-byte hash, so with 800 bytes left more than 100 entries cannot
        // be true. Testing this before the resize keeps a damaged count from asking for a huge
        // allocation.
        if (n < 0 || static_cast<size_t>(n) > p.Left() / 8)
            return void(p.Span(-1));
        out.resize(static_cast<size_t>(n));
        for (HCond &c : out) {
            p.Take(&c.kind.crc, 8);
            p.Span(p.Int());
            Block();
            c.id = Owner();
            // Time conditions carry two more values and rule conditions a whole rule; other kinds
            // end after their ID.
            if (c.kind.crc == Kinds().time) {
                c.duration = p.Int();
                p.Take(&c.seconds, 4);
            } else if (c.kind.crc == Kinds().rule) {
                // Read just to move past its bytes; the bench's own dialog puts time and input
                // conditions in its choices and waits.
                HRule ignored;
                Rule(ignored);
            }
        }
    }
    // The caller must have read the child's kind already, because it decides what follows the
    // common part.
    void Child(HChild &c) {
        Block();
        Block();
        c.id = Owner();
        c.link = Link();
        c.name = Sym();
        Vis(c.vis);
        c.props = Props();
        if (c.kind.crc == Kinds().choice) {
            Block();
            Conditions(c.conds);
        } else if (c.kind.crc == Kinds().element) {
            c.repeat = p.Int();
            c.position = p.Int();
        }
    }
    // Reads the count and then, for each child, its class Symbol ahead of its content; the count
    // is bounded in the same way as in Conditions.
    void ChildSet(std::vector<HChild> &out) {
        Block();
        Block();
        const int32_t n = p.Int();
        if (n < 0 || static_cast<size_t>(n) > p.Left() / 8)
            return void(p.Span(-1));
        out.resize(static_cast<size_t>(n));
        for (HChild &c : out) {
            p.Take(&c.kind.crc, 8);
            p.Span(p.Int());
            Child(c);
        }
    }
    // The part shared by all node kinds. Node calls it at differing points, as chore and exchange
    // nodes store members of their own ahead of it.
    void Base(HNode &n) {
        Block();
        n.id = Owner();
        Vis(n.vis);
        n.props = Props();
        Block();
        n.task = U32();
        n.prev = Link();
        n.next = Link();
        n.name = Sym();
        n.flags = U32();
        n.cc = p.Int();
    }
    void Criteria(HNode &n) {
        Block();
        // Each of the four values sits in a block of its own, 8 bytes apiece.
        for (int32_t &value : n.criteria) {
            Block();
            value = p.Int();
        }
        n.classFlags = U32();
        Block();
        const int32_t count = p.Int();
        // IDs take 4 bytes each, hence the divisor of 4 here where lists that start with a Symbol
        // use 8.
        if (count < 0 || static_cast<size_t>(count) > p.Left() / 4)
            return void(p.Span(-1));
        n.classIDs.resize(static_cast<size_t>(count));
        for (int32_t &id : n.classIDs)
            id = p.Int();
    }
    // Decodes a node whose kind the caller has read. Chore and exchange nodes return early because
    // of their order of members; the rest read the shared part first and then what their kind
    // adds.
    void Node(HNode &n) {
        const KindSyms &k = Kinds();
        const uint64_t kind = n.kind.crc;
        if (kind == k.chore) {
            n.handle = BlockStr();
            n.ints[0] = p.Int();
            n.flag1 = Bool();
            Base(n);
            return;
        }
        if (kind == k.exchange) {
            n.handle = BlockStr();
            Base(n);
            Block();
            const int32_t count = p.Int();
            if (count < 0 || static_cast<size_t>(count) > p.Left() / 8)
                return void(p.Span(-1));
            n.entries.resize(static_cast<size_t>(count));
            for (auto &entry : n.entries)
                entry.first = p.Int(), entry.second = p.Int();
            // The flags come from Base, so this test has to stand after it. A node with bit 0x1
            // set is refused, as there is no decoding for what it would bring.
            if ((n.flags & 0x1) != 0)
                return void(p.Span(-1));
            // The lines are in the bytes only when this bit is set; without it the node ends after
            // its entries.
            if ((n.flags & 0x2) != 0) {
                Block();
                n.nextLine = p.Int();
                Block();
                const int32_t lines = p.Int();
                // A line takes 4 bytes of key and two 8-byte blocks, 20 in all, which bounds the
                // count.
                if (lines < 0 || static_cast<size_t>(lines) > p.Left() / 20)
                    return void(p.Span(-1));
                n.lines.resize(static_cast<size_t>(lines));
                for (HLine &line : n.lines) {
                    line.key = p.Int();
                    Block();
                    line.uid = p.Int();
                    Block();
                    line.lang = U32();
                }
            }
            return;
        }
        Base(n);
        if (kind == k.idle) {
            n.handle = BlockStr();
            n.ints[0] = p.Int(), n.ints[1] = p.Int();
            p.Take(&n.number, 4);
            n.ints[2] = p.Int(), n.ints[3] = p.Int();
        } else if (kind == k.script) {
            n.text = BlockStr();
            n.flag1 = Bool();
            n.flag2 = Bool();
        } else if (kind == k.logic) {
            Rule(n.rule);
        } else if (kind == k.wait) {
            Block();
            Conditions(n.conds);
        } else if (kind == k.jump) {
            n.jump = Link();
            n.symbol = Sym();
            n.ints[0] = p.Int(), n.ints[1] = p.Int();
            n.handle = BlockStr();
        } else if (kind == k.cancel) {
            n.ints[0] = p.Int();
        } else if (kind == k.text) {
            Block();
            n.ints[0] = p.Int();
        } else if (kind == k.notes) {
            n.text = BlockStr();
        } else if (kind == k.choices) {
            ChildSet(n.sets[0]);
            ChildSet(n.sets[1]);
            ChildSet(n.sets[2]);
        } else if (kind == k.conditional) {
            ChildSet(n.sets[0]);
        } else if (kind == k.sequence) {
            ChildSet(n.sets[0]);
            n.ints[0] = p.Int(), n.ints[1] = p.Int();
            Criteria(n);
        } else if (kind == k.parallel) {
            ChildSet(n.sets[0]);
            Criteria(n);
        } else if (kind != k.start && kind != k.exit) {
            // Start and exit nodes have nothing beyond the shared part; an unknown kind fails
            // here, since its length cannot be known.
            p.Span(-1);
        }
    }

    // Held by reference, so the parser must outlive the reader. HandRead uses both in turn, and
    // they share one position.
    HandParser &p;
};

// The dialog's own members up to its folders are kept as bytes (the bench compares the kinds).
size_t KindsBenchHeadSize(const std::vector<uint8_t> &body) {
    // owner, task, name, version, default folder, language database, project, path,
    // chronology, flags, dependencies: blocks and bare words in that order.
    HandParser p(body.data(), body.size());
    HandReader r(p);
    auto skipBlock = [&] {
        const uint32_t size = r.U32();
        // Steps over the rest of a block. The signed 64-bit type lets a size below 4 go negative,
        // 2 giving -2, instead of wrapping to a large number.
        p.Span(static_cast<int64_t>(size) - 4);
    };
    // These calls follow the member order listed above one by one; a member added to the dialog's
    // head would need its own step at the right place.
    skipBlock(), skipBlock(), skipBlock();
    p.Int();
    skipBlock(), skipBlock();
    p.Int();
    skipBlock();
    p.Int(), p.Int();
    skipBlock();
    // What has been consumed is the size of the head. A result of 0 means failure, and the hand
    // benchmarks skip on it.
    return p.Ok() ? body.size() - p.Left() : 0;
}

// Decodes a whole body into plain structs: the head is copied as bytes, then come the folders with
// their chain heads, then the nodes with both maps. Returns false on a bad count, a failed parse
// or bytes left over; the structs may then be partly filled.
bool HandRead(const std::vector<uint8_t> &body, size_t headSize, HDialog &d) {
    HandParser p(body.data(), body.size());
    HandReader r(p);
    const uint8_t *head = p.Span(static_cast<int64_t>(headSize));
    if (head == nullptr)
        return false;
    d.head.assign(head, head + headSize);
    const int32_t folders = p.Int();
    if (folders < 0 || static_cast<size_t>(folders) > p.Left() / 8)
        return false;
    d.folders.resize(static_cast<size_t>(folders));
    for (HFolder &f : d.folders) {
        f.id = r.Owner();
        r.Block();
        const int32_t heads = p.Int();
        if (heads < 0 || static_cast<size_t>(heads) > p.Left() / 8)
            return false;
        f.heads.resize(static_cast<size_t>(heads));
        for (HChainHead &h : f.heads) {
            // The class Symbol of the chain head is read and dropped; the writer puts
            // DlgFolderChild in its place.
            r.Sym();
            // From here a chain head has the same layout as the common part of a child, with two
            // blocks at its start.
            r.Block();
            r.Block();
            h.id = r.Owner();
            h.link = r.Link();
            h.name = r.Sym();
            r.Vis(h.vis);
            h.props = r.Props();
        }
        r.Block();
        f.task = r.U32();
        f.name = r.Sym();
    }
    const int32_t nodes = p.Int();
    if (nodes < 0 || static_cast<size_t>(nodes) > p.Left() / 8)
        return false;
    d.nodes.resize(static_cast<size_t>(nodes));
    d.byID.clear();
    d.byName.clear();
    for (int32_t i = 0; i < nodes; ++i) {
        HNode &n = d.nodes[static_cast<size_t>(i)];
        // Must come before Node, which branches on the kind.
        n.kind = r.Sym();
        r.Node(n);
        // Filling the maps is part of the measured work, as the dialog builds its own when it
        // loads. emplace keeps the first index if an ID or name comes twice, though here both are
        // unique.
        d.byID.emplace(n.id.crc, i);
        d.byName.emplace(n.name.crc, i);
    }
    // Leftover bytes count as failure too, which catches a layout that drifted without running
    // past the end.
    return p.Ok() && p.Left() == 0;
}

// The mirror of HandReader: it writes the same parts in the same order into one growing buffer.
// Block sizes are not known ahead, so Open leaves room for the size and Close fills it in, and
// each Open needs its Close.
class HandWriter {
public:
    std::vector<uint8_t> out;
    void U32(uint32_t v) { Raw(&v, 4); }
    void I32(int32_t v) { Raw(&v, 4); }
    void Raw(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        out.insert(out.end(), b, b + n);
    }
    // Returns an offset and not a pointer, because the buffer may move as it grows.
    size_t Open() {
        const size_t at = out.size();
        U32(0);
        return at;
    }
    void Close(size_t at) {
        // The size runs from the size word itself: a block opened at 100 and closed at 108 after
        // one integer gets 8, as HandReader::Block expects.
        const uint32_t size = static_cast<uint32_t>(out.size() - at);
        std::memcpy(out.data() + at, &size, 4);
    }
    void Sym(const HSym &s) {
        Raw(&s.crc, 8);
        // An empty text: a length of 0 with nothing after it.
        I32(0);
    }
    void Str(const std::string &s) {
        I32(static_cast<int32_t>(s.size()));
        Raw(s.data(), s.size());
    }
    void BlockStr(const std::string &s) {
        const size_t b = Open();
        Str(s);
        Close(b);
    }
    void Ident(const HSym &s) {
        const size_t b = Open();
        Sym(s);
        Close(b);
    }
    void Owner(const HSym &s) {
        const size_t b = Open();
        Ident(s);
        Close(b);
    }
    void Link(const HLink &l) {
        const size_t b = Open();
        Owner(l.id);
        I32(l.cc);
        Close(b);
    }
    void Bool(bool v) { out.push_back(v ? '1' : '0'); }
    void Vis(const HVis &v) {
        // With an empty script the outer block is 33 bytes and the inner one 29, the difference
        // being the inner size word.
        const size_t outer = Open(), inner = Open();
        Bool(v.dies);
        U32(v.flags);
        const size_t down = Open();
        U32(v.typeFlags);
        I32(v.evals);
        // Closed before the script is written, so this block covers just typeFlags and evals, 12
        // bytes with its size.
        Close(down);
        BlockStr(v.script);
        Close(inner);
        Close(outer);
    }
    void Props(uint32_t flags) {
        const size_t outer = Open(), inner = Open();
        U32(flags);
        Close(inner);
        Close(outer);
    }
    void Group(const HGroup &g) {
        const size_t b = Open();
        I32(g.op);
        const size_t items = Open();
        // Zero counts for both lists, matching the reader, which accepts nothing else.
        I32(0);
        Close(items);
        const size_t groups = Open();
        I32(0);
        Close(groups);
        I32(g.groupOp);
        I32(g.type);
        BlockStr(g.name);
        Close(b);
    }
    void Rule(const HRule &r) {
        const size_t b = Open();
        BlockStr(r.name);
        U32(r.flags);
        for (const HGroup &g : r.groups)
            Group(g);
        BlockStr(r.agentCategory);
        Close(b);
    }
    void Conditions(const std::vector<HCond> &conds) {
        I32(static_cast<int32_t>(conds.size()));
        for (const HCond &c : conds) {
            Sym(c.kind);
            const size_t b = Open();
            Owner(c.id);
            // The block ends right after the ID. The values of a time condition lie outside it, so
            // closing it later would change the stored size.
            Close(b);
            if (c.kind.crc == Kinds().time) {
                I32(c.duration);
                Raw(&c.seconds, 4);
            } else if (c.kind.crc == Kinds().rule) {
                // The reader does not keep a condition's rule, so a default one takes its place;
                // the bench's dialog has none.
                Rule(HRule());
            }
        }
    }
    // Shared by child sets and folder chain heads. The inner block holds the ID and link alone, 4
    // + 20 + 28 = 52 bytes, while name, visibility and properties lie in the outer one.
    void ChildPart(const HSym &id, const HLink &link, const HSym &name, const HVis &vis, uint32_t props) {
        const size_t b = Open();
        const size_t head = Open();
        Owner(id);
        Link(link);
        Close(head);
        Sym(name);
        Vis(vis);
        Props(props);
        Close(b);
    }
    void ChildSet(const std::vector<HChild> &set) {
        const size_t member = Open(), base = Open();
        I32(static_cast<int32_t>(set.size()));
        for (const HChild &c : set) {
            Sym(c.kind);
            ChildPart(c.id, c.link, c.name, c.vis, c.props);
            // What a kind adds comes after the block of the common part, not inside it.
            if (c.kind.crc == Kinds().choice) {
                const size_t b = Open();
                Conditions(c.conds);
                Close(b);
            } else if (c.kind.crc == Kinds().element) {
                I32(c.repeat);
                I32(c.position);
            }
        }
        // Both blocks end at the same byte, so the outer size is the inner one plus 4.
        Close(base);
        Close(member);
    }
    // The task word has a block to itself, while flags and the integer after them stand bare
    // within the shared part's block.
    void Base(const HNode &n) {
        const size_t b = Open();
        Owner(n.id);
        Vis(n.vis);
        Props(n.props);
        const size_t task = Open();
        U32(n.task);
        Close(task);
        Link(n.prev);
        Link(n.next);
        Sym(n.name);
        U32(n.flags);
        I32(n.cc);
        Close(b);
    }
    void Criteria(const HNode &n) {
        const size_t b = Open();
        for (int32_t value : n.criteria) {
            const size_t e = Open();
            I32(value);
            Close(e);
        }
        U32(n.classFlags);
        const size_t ids = Open();
        I32(static_cast<int32_t>(n.classIDs.size()));
        for (int32_t id : n.classIDs)
            I32(id);
        Close(ids);
        Close(b);
    }
    // Any change of order here needs the same change in HandReader::Node. Chore and exchange nodes
    // again put their handle, and for chores two more values, ahead of the shared part.
    void Node(const HNode &n) {
        const KindSyms &k = Kinds();
        const uint64_t kind = n.kind.crc;
        Sym(n.kind);
        if (kind == k.chore) {
            BlockStr(n.handle);
            I32(n.ints[0]);
            Bool(n.flag1);
            Base(n);
            return;
        }
        if (kind == k.exchange) {
            BlockStr(n.handle);
            Base(n);
            const size_t entries = Open();
            I32(static_cast<int32_t>(n.entries.size()));
            for (const auto &entry : n.entries)
                I32(entry.first), I32(entry.second);
            Close(entries);
            // Tests the same bit as the reader, on the flags word that Base has just written, so
            // the bytes and the flag agree.
            if ((n.flags & 0x2) != 0) {
                const size_t gen = Open();
                I32(n.nextLine);
                Close(gen);
                // Ten lines give 4 + 4 + 10 * 20 = 208 bytes for this block. The lines go out in
                // the order they were read, so no sorting is needed.
                const size_t map = Open();
                I32(static_cast<int32_t>(n.lines.size()));
                for (const HLine &line : n.lines) {
                    I32(line.key);
                    const size_t uid = Open();
                    I32(line.uid);
                    Close(uid);
                    const size_t lang = Open();
                    U32(line.lang);
                    Close(lang);
                }
                Close(map);
            }
            return;
        }
        Base(n);
        if (kind == k.idle) {
            BlockStr(n.handle);
            I32(n.ints[0]), I32(n.ints[1]);
            Raw(&n.number, 4);
            I32(n.ints[2]), I32(n.ints[3]);
        } else if (kind == k.script) {
            BlockStr(n.text);
            Bool(n.flag1);
            Bool(n.flag2);
        } else if (kind == k.logic) {
            Rule(n.rule);
        } else if (kind == k.wait) {
            const size_t b = Open();
            Conditions(n.conds);
            Close(b);
        } else if (kind == k.jump) {
            Link(n.jump);
            Sym(n.symbol);
            I32(n.ints[0]), I32(n.ints[1]);
            BlockStr(n.handle);
        } else if (kind == k.cancel) {
            I32(n.ints[0]);
        } else if (kind == k.text) {
            const size_t b = Open();
            I32(n.ints[0]);
            Close(b);
        } else if (kind == k.notes) {
            BlockStr(n.text);
        } else if (kind == k.choices) {
            ChildSet(n.sets[0]);
            ChildSet(n.sets[1]);
            ChildSet(n.sets[2]);
        } else if (kind == k.conditional) {
            ChildSet(n.sets[0]);
        } else if (kind == k.sequence) {
            ChildSet(n.sets[0]);
            I32(n.ints[0]), I32(n.ints[1]);
            Criteria(n);
        } else if (kind == k.parallel) {
            ChildSet(n.sets[0]);
            Criteria(n);
        }
    }
    // Writes the whole body from the decoded structs, starting with the head's bytes as they were
    // read.
    void Dialog(const HDialog &d) {
        // Clearing keeps the capacity, so repeated saves reuse the memory of the first one.
        out.clear();
        Raw(d.head.data(), d.head.size());
        I32(static_cast<int32_t>(d.folders.size()));
        for (const HFolder &f : d.folders) {
            Owner(f.id);
            const size_t set = Open();
            I32(static_cast<int32_t>(f.heads.size()));
            for (const HChainHead &h : f.heads) {
                Sym(HSym{Symbol("DlgFolderChild").mCrc64});
                ChildPart(h.id, h.link, h.name, h.vis, h.props);
            }
            Close(set);
            const size_t task = Open();
            U32(f.task);
            Close(task);
            Sym(f.name);
        }
        I32(static_cast<int32_t>(d.nodes.size()));
        for (const HNode &n : d.nodes)
            Node(n);
    }
};

// --- The world ----------------------------------------------------------------------------------

struct KindsWorld {
    bench_world::WorldGate gate; // first: the held world goes before this world's files and cache
    metastream_test::MemoryFileSystem fs;
    ObjCacheMgr cache;
    // Stays empty if writing failed, and headSize then stays 0; the benchmarks skip on these.
    std::vector<uint8_t> body;
    size_t headSize = 0;

    KindsWorld() {
        ConsoleOut().SetThreshold(-1);
        InitializeAllMetaClassDescriptions();
        // Clearing first makes the registry start from the same state whatever was registered
        // before in this process, as the factories are looked up by type number.
        ClearDlgNodeAndChildClasses();
        RegisterDlgNodeAndChildClasses();
        // Lives only until the constructor ends, so the benchmarks load the dialog from the
        // written file.
        Dlg dialog;
        BuildKindsBenchDialog(dialog);
        std::string written;
        if (!metastream_test::WriteBody<Dlg>(fs.mDirectory, dialog, kDialogName, written))
            return;
        body.assign(written.begin(), written.end());
        headSize = KindsBenchHeadSize(body);
    }
    ~KindsWorld() {
        // Runs before the members are destroyed: the cached objects go first, then the unused
        // handle records, and the node and child classes last, as the loaded objects were made of
        // them.
        cache.ReleaseAllNonPurgeable();
        cache.FlushAll();
        HandleObjectInfo::FreeUnusedRecords();
        ClearDlgNodeAndChildClasses();
    }
    // Loads the dialog through the cache and lets it go again.
    bool Load() {
        Handle<Dlg> handle{String(kDialogName)};
        Dlg *dialog = handle.GetObject();
        // The checks come before the unload, which ends the use of the pointer. Both the count of
        // 2,000 nodes and a look-up by ID must succeed.
        const bool ok = dialog != nullptr && dialog->mNodes.GetSize() == kFolders * kChainLength &&
                        dialog->FindNode(KindsBenchID("n-0-0")) != nullptr;
        // Without this the next call would find the dialog already in the cache and measure no
        // loading.
        handle.GetHandleObjectInfo()->Unload();
        return ok;
    }
};

void BM_DialogKindsLoad(benchmark::State &state) {
    KindsWorld world;
    // A trial load outside the timing shows that the dialog loads before any figure is taken.
    if (world.body.empty() || !world.Load()) {
        state.SkipWithError("the dialog does not load");
        return;
    }
    for (auto _ : state)
        if (!world.Load())
            state.SkipWithError("loading failed");
    SetAnchor(state, "BM_DialogKindsHandLoad");
}

void BM_DialogKindsHandLoad(benchmark::State &state) {
    KindsWorld world;
    HDialog plain;
    if (world.headSize == 0 || !HandRead(world.body, world.headSize, plain) ||
        plain.nodes.size() != static_cast<size_t>(kFolders * kChainLength)) {
        state.SkipWithError("the hand decoder does not read the dialog");
        return;
    }
    for (auto _ : state) {
        // A fresh struct per pass makes allocation and release part of the time, as the load
        // through the cache also builds and unloads its objects.
        HDialog d;
        if (!HandRead(world.body, world.headSize, d))
            state.SkipWithError("reading failed");
        benchmark::DoNotOptimize(d.nodes.data());
    }
}

void BM_DialogKindsSave(benchmark::State &state) {
    KindsWorld world;
    // Kept for the whole run, so the loop saves one loaded dialog and the load stays out of the
    // time.
    Handle<Dlg> handle{String(kDialogName)};
    Dlg *dialog = handle.GetObject();
    if (dialog == nullptr) {
        state.SkipWithError("the dialog does not load");
        return;
    }
    for (auto _ : state) {
        // A new stream per pass: opening and closing are measured together with the serializing.
        MetaStream stream;
        if (!stream.Open(String("M:\\saved.dlog"), MetaStream::eMetaStream_Write) ||
            PerformMetaSerialize(dialog, &stream) != eMetaOpSucceed || !stream.Close())
            state.SkipWithError("saving failed");
    }
    SetAnchor(state, "BM_DialogKindsHandSave");
}

void BM_DialogKindsHandSave(benchmark::State &state) {
    KindsWorld world;
    HDialog plain;
    // Stands outside the loop so that its buffer is reused; the check below has already grown it
    // to full size.
    HandWriter writer;
    if (world.headSize == 0 || !HandRead(world.body, world.headSize, plain)) {
        state.SkipWithError("the hand decoder does not read the dialog");
        return;
    }
    writer.Dialog(plain);
    // The figures can be compared only if both sides give the same bytes. This also shows that
    // what the decoder drops, such as Symbol texts and the chain heads' class, is put back
    // correctly.
    if (writer.out != world.body) {
        state.SkipWithError("the hand writer does not give the writer's bytes");
        return;
    }
    for (auto _ : state) {
        writer.Dialog(plain);
        benchmark::DoNotOptimize(writer.out.data());
    }
}

BENCHMARK(BM_DialogKindsLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogKindsHandLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogKindsSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialogKindsHandSave)->Unit(benchmark::kMillisecond);

} // namespace

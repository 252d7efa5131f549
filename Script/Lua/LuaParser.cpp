// Parser of the script compiler: recursive descent over the Lua 5.1 grammar, emitting code
// through the code generator as it goes (no syntax tree).
// Invariant: between statements the free register equals the active local count; every
// function opened is closed (or the load unwinds), and its prototype and constant lookup table
// stay anchored on the thread's stack while it is compiled.
#include "Script/Lua/LuaParser.h"

#include <cstring>

#include "Script/Lua/LuaCode.h"
#include "Script/Lua/LuaDo.h"
#include "Script/Lua/LuaFunc.h"
#include "Script/Lua/LuaGC.h"
#include "Script/Lua/LuaMem.h"
#include "Script/Lua/LuaString.h"
#include "Script/Lua/LuaTable.h"
#include "Script/Lua/LuaLexer.h"

namespace {

// CallArguments stores the argument count plus one in B, so -1 becomes 0 there and cannot be
// confused with a call without arguments, which stores 1.
constexpr int32_t kMultipleResults = -1;
constexpr int32_t kMaxConstructorItems = 0x7FFFFFFD;
// NewLocal narrows record indices to uint16_t, so the record array has to stay within what that
// type can hold.
constexpr int32_t kMaxLocalRecords = 32767;
constexpr int32_t kMaxUpvalueNames = 0x7FFFFFFD;
// The largest value the 18-bit Bx field of CLOSURE can carry, since PushClosure puts the nested
// prototype's index there.
constexpr int32_t kMaxNested = 0x3FFFF;
// Sits between the arithmetic operators (at most 7) and the left priority of ^ (10), so -x^2
// parses as -(x^2) while -a*b parses as (-a)*b.
constexpr int kUnaryPriority = 8;

// Pushes one slot that keeps an object alive while the function is compiled.
LuaValue* PushAnchor(lua_State* L) {
    // Room is ensured before top is read and moved. The returned slot still holds whatever was
    // there before, so the caller must fill it at once, as OpenFunction does.
    LuaEnsureStack(L, 1);
    return L->top++;
}

// One target on the left of a multiple assignment. Each recursive call of Assignment keeps its own
// record on the native stack and links back to the target before it, so the list runs from the
// latest target to the first.
struct AssignTarget {
    AssignTarget* previous;
    LuaExpr v;
};

// Progress of one table constructor. A list item stays in pending until it is known whether
// another follows, because the last one may deliver an open number of values. records and items
// end up as the size hints of NEWTABLE, while toStore restarts at 0 after each flush.
struct ConstructorControl {
    LuaExpr pending;    // last list item read, not yet in a register
    LuaExpr* table;
    int32_t records = 0;
    int32_t items = 0;
    int32_t toStore = 0; // list items waiting for a SETLIST
};

// left is compared with the limit of the expression being parsed, and right becomes the limit for
// the operand that follows. With ^ at 10 and 9, a second ^ passes the test 10 > 9 and joins the
// right operand, giving a^(b^c). With - at 6 and 6 it fails, giving (a-b)-c.
struct Priority {
    uint8_t left;
    uint8_t right;
};

// Indexed by LuaBinaryOp.
const Priority kPriorities[] = {
    {6, 6}, {6, 6}, {7, 7}, {7, 7}, {7, 7}, // + - * / %
    {10, 9},                                 // ^ (right associative)
    {5, 4},                                  // .. (right associative)
    {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, // ~= == < <= > >=
    {2, 2}, {1, 1},                          // and or
};

// Holds no parsing state beyond the lexer pointer: the current token, the chain of open functions
// and the thread are reached through it. Code is emitted while tokens are read, so the order of
// calls in a method is also the order of the instructions.
class Parser {
public:
    explicit Parser(LuaLexer* lex) : mLex(lex) {}

    LuaPrototype* MainFunction();

private:
    LuaLexer* mLex;

    // The innermost open function. OpenFunction replaces it and CloseFunction restores it, so a
    // pointer cached before a nested function body is parsed is current again afterwards.
    LuaCompileState* Fs() const { return mLex->compileState; }
    lua_State* L() const { return mLex->thread; }
    int32_t Token() const { return mLex->token.code; }
    void Next() { LuaLexerNext(mLex); }

    // ---- token checks ----
    [[noreturn]] void ErrorExpected(int32_t token) {
        LuaSyntaxError(mLex, LuaPushFormat(L(), "'%s' expected", LuaTokenToString(mLex, token)));
    }
    bool TestNext(int32_t c) {
        if (Token() != c) return false;
        Next();
        return true;
    }
    // Leaves the token in place; CheckNext is the form that also consumes it.
    void Check(int32_t c) {
        if (Token() != c) ErrorExpected(c);
    }
    void CheckNext(int32_t c) {
        Check(c);
        Next();
    }
    void CheckCondition(bool ok, const char* message) {
        if (!ok) LuaSyntaxError(mLex, message);
    }
    void CheckMatch(int32_t what, int32_t who, int32_t where) {
        if (TestNext(what)) return;
        // When the opening token is on the current line its position would add nothing, so the
        // short message is used. ErrorExpected does not return, so the longer message is for
        // constructs that span lines.
        if (where == mLex->line) ErrorExpected(what);
        LuaSyntaxError(mLex, LuaPushFormat(L(), "'%s' expected (to close '%s' at line %d)",
                                              LuaTokenToString(mLex, what),
                                              LuaTokenToString(mLex, who), where));
    }
    LuaString* CheckName() {
        Check(TK_NAME);
        // The string has to be taken out before Next replaces the current token.
        LuaString* s = mLex->token.string;
        Next();
        return s;
    }
    [[noreturn]] void ErrorLimit(int32_t limit, const char* what) { ErrorLimit(Fs(), limit, what); }
    // The limit message names the function that overflows, which may enclose the current one.
    [[noreturn]] void ErrorLimit(LuaCompileState* fs, int32_t limit, const char* what) {
        const char* message =
            fs->prototype->linedefined == 0
                ? LuaPushFormat(L(), "main function has more than %d %s", limit, what)
                : LuaPushFormat(L(), "function at line %d has more than %d %s",
                                   fs->prototype->linedefined, limit, what);
        LuaLexerError(mLex, message, 0);
    }
    void CheckLimit(int32_t value, int32_t limit, const char* what) {
        // A value equal to the limit is still accepted.
        if (value > limit) ErrorLimit(limit, what);
    }

    // Both jump lists start out empty, which marks an expression without pending and/or/comparison
    // jumps. Code that builds an expression by hand and sets just its kind, as for EXPR_VOID, must
    // not let these other fields be read.
    static void InitExpr(LuaExpr* e, int32_t kind, int32_t info) {
        e->kind = kind;
        e->u.s.info = info;
        e->u.s.aux = 0;
        e->trueList = e->falseList = kNoJump;
    }
    void StringExpr(LuaExpr* e, LuaString* s) { InitExpr(e, EXPR_CONSTANT, LuaStringConstant(Fs(), s)); }
    void NameExpr(LuaExpr* e) { StringExpr(e, CheckName()); }

    // ---- nesting levels ----
    void EnterLevel() {
        // Nested expressions and statement lists each cost one level, which bounds how deep the
        // recursive descent can go on the native stack. The counter belongs to the thread, so
        // levels already in use before the load reduce what is left. Every normal path out must
        // reach LeaveLevel.
        if (++L()->nCcalls > kMaxSyntaxLevels)
            LuaLexerError(mLex, "chunk has too many syntax levels", 0);
    }
    void LeaveLevel() { --L()->nCcalls; }

    // ---- locals ----
    int32_t RegisterLocal(LuaString* name);
    void NewLocal(LuaString* name, int32_t n);
    void NewLocalLiteral(const char* name, int32_t n) {
        NewLocal(LuaLexerNewString(mLex, name, std::strlen(name)), n);
    }
    // Maps an active local's index, which is also its register, to its debug record through
    // activeLocalIndices. The pointer is good only until RegisterLocal grows the record array.
    LuaLocalVar* LocalRecord(int32_t i) {
        return &Fs()->prototype->locvars[Fs()->activeLocalIndices[i]];
    }
    void ActivateLocals(int32_t n);
    void RemoveLocals(int32_t toLevel);

    // ---- names ----
    int32_t IndexUpvalue(LuaCompileState* fs, LuaString* name, LuaExpr* v);
    int32_t ResolveName(LuaCompileState* fs, LuaString* name, LuaExpr* var, bool base);
    void SingleVar(LuaExpr* var);

    // ---- functions and blocks ----
    void OpenFunction(LuaCompileState* fs);
    void CloseFunction();
    void EnterBlock(LuaBlockScope* bl, bool breakable);
    void LeaveBlock();
    void PushClosure(LuaCompileState* func, LuaExpr* v);
    void AdjustAssign(int32_t nvars, int32_t nexps, LuaExpr* e);

    // ---- expressions ----
    void Field(LuaExpr* v);
    void Index(LuaExpr* v);
    void RecordField(ConstructorControl* cc);
    void CloseListField(ConstructorControl* cc);
    void LastListField(ConstructorControl* cc);
    void ListField(ConstructorControl* cc);
    void Constructor(LuaExpr* t);
    void ParameterList();
    void Body(LuaExpr* e, bool needSelf, int32_t line);
    int32_t ExpressionList(LuaExpr* v);
    void CallArguments(LuaExpr* f);
    void PrefixExpression(LuaExpr* v);
    void PrimaryExpression(LuaExpr* v);
    void SimpleExpression(LuaExpr* v);
    LuaBinaryOp SubExpression(LuaExpr* v, int limit);
    void Expression(LuaExpr* v) { SubExpression(v, 0); }

    // ---- statements ----
    static bool BlockFollows(int32_t token);
    void StatementList();
    void Block();
    void CheckConflict(AssignTarget* lh, LuaExpr* v);
    void Assignment(AssignTarget* lh, int32_t nvars);
    int32_t Condition();
    void BreakStatement();
    void WhileStatement(int32_t line);
    void RepeatStatement(int32_t line);
    int32_t ForExpression();
    void ForBody(int32_t base, int32_t line, int32_t nvars, bool numeric);
    void NumericFor(LuaString* varName, int32_t line);
    void GenericFor(LuaString* indexName, int32_t line);
    void ForStatement(int32_t line);
    int32_t TestThenBlock();
    void IfStatement(int32_t line);
    void LocalFunction();
    void LocalStatement();
    bool FunctionName(LuaExpr* v);
    void FunctionStatement(int32_t line);
    void ExpressionStatement();
    void ReturnStatement();
    bool Statement();
};

// ---- locals --------------------------------------------------------------------------------

int32_t Parser::RegisterLocal(LuaString* name) {
    // Appends a debug record and returns its index. Records are kept after their variable goes out
    // of scope, so this index grows over the whole function, whereas the register number is
    // reused.
    LuaCompileState* fs = Fs();
    LuaPrototype* f = fs->prototype;
    int32_t oldSize = f->sizelocvars;
    if (fs->localRecords >= f->sizelocvars) {
        f->locvars = LuaGrowArray(L(), f->locvars, &f->sizelocvars, kMaxLocalRecords,
                                        "too many local variables");
        // LuaGrowArray has already updated sizelocvars, hence the saved oldSize. The new tail is
        // cleared so that a walk over the full array finds null instead of uninitialised pointers.
        for (int32_t i = oldSize; i < f->sizelocvars; i++) f->locvars[i].varname = nullptr;
    }
    f->locvars[fs->localRecords].varname = name;
    // The prototype may already have been visited by the collector during this compilation, so the
    // reference just stored has to be reported to it.
    LuaBarrierObject(L(), f, name);
    return fs->localRecords++;
}

// Registers a local without making it visible. n is its position among the locals being declared
// together, so for a, b in one statement a uses 0 and b uses 1; ActivateLocals must later be
// called with the total.
void Parser::NewLocal(LuaString* name, int32_t n) {
    LuaCompileState* fs = Fs();
    if (fs->activeLocals + n + 1 > kMaxLocals) ErrorLimit(kMaxLocals, "local variables");
    fs->activeLocalIndices[fs->activeLocals + n] = static_cast<uint16_t>(RegisterLocal(name));
}

// Makes the last n registered locals visible from the current instruction on. With 3 active and n
// = 2, the count becomes 5 and the loop visits indices 5 - 2 = 3 and 5 - 1 = 4. The count must be
// raised first, since the indices are computed back from it.
void Parser::ActivateLocals(int32_t n) {
    LuaCompileState* fs = Fs();
    fs->activeLocals = static_cast<uint8_t>(fs->activeLocals + n);
    for (; n; n--) LocalRecord(fs->activeLocals - n)->startpc = fs->pc;
}

void Parser::RemoveLocals(int32_t toLevel) {
    // Locals are dropped from the newest down, and each record gets the next instruction's
    // position as the first one where the variable is dead.
    LuaCompileState* fs = Fs();
    while (fs->activeLocals > toLevel) LocalRecord(--fs->activeLocals)->endpc = fs->pc;
}

// ---- names ---------------------------------------------------------------------------------

int32_t Parser::IndexUpvalue(LuaCompileState* fs, LuaString* name, LuaExpr* v) {
    LuaPrototype* f = fs->prototype;
    // A captured variable is identified by where it comes from, not by its name. Two uses of the
    // same variable share an entry, while two variables that share a name but occupy different
    // registers get separate ones.
    for (int32_t i = 0; i < f->nups; i++)
        if (fs->upvalues[i].kind == v->kind && fs->upvalues[i].index == v->u.s.info) return i;
    // Passes fs explicitly because the recursion in ResolveName may be adding the upvalue to an
    // enclosing function, not to the current one.
    if (f->nups + 1 > kMaxUpvalues) ErrorLimit(fs, kMaxUpvalues, "upvalues");
    int32_t oldSize = f->sizeupvalues;
    if (f->nups >= f->sizeupvalues) {
        f->upvalues = LuaGrowArray(L(), f->upvalues, &f->sizeupvalues, kMaxUpvalueNames, "");
        for (int32_t i = oldSize; i < f->sizeupvalues; i++) f->upvalues[i] = nullptr;
    }
    f->upvalues[f->nups] = name;
    LuaBarrierObject(L(), f, name);
    // The kind and index describe the variable as the directly enclosing function sees it: one of
    // its registers or one of its own upvalues. PushClosure later turns each pair into an
    // instruction after CLOSURE.
    fs->upvalues[f->nups].kind = static_cast<uint8_t>(v->kind);
    fs->upvalues[f->nups].index = static_cast<uint8_t>(v->u.s.info);
    return f->nups++;
}

int32_t Parser::ResolveName(LuaCompileState* fs, LuaString* name, LuaExpr* var, bool base) {
    // The search goes outward through the enclosing functions and builds upvalues on the way back.
    // If main has local x in register 0 and a function two levels down uses it, the middle
    // function records (local, 0) as its upvalue 0, and the inner one then records (upvalue, 0).
    if (fs == nullptr) { // no function has it: a global
        InitExpr(var, EXPR_GLOBAL, kNoRegister);
        return EXPR_GLOBAL;
    }
    // Scanning from the newest local makes an inner declaration hide an outer one of the same
    // name. Comparing pointers is enough because strings are interned.
    for (int32_t i = fs->activeLocals - 1; i >= 0; i--) {
        if (fs->prototype->locvars[fs->activeLocalIndices[i]].varname == name) {
            InitExpr(var, EXPR_LOCAL, i);
            if (!base) {
                // Captured by an inner function: its block must close the upvalue on exit.
                LuaBlockScope* bl = fs->block;
                while (bl && bl->activeLocals > i) bl = bl->enclosing;
                // The loop above skips blocks entered after the local was declared. For local 1, a
                // block entered with 2 active locals is passed over and one entered with 0 is
                // marked. For a local declared outside any block, such as a parameter, bl ends up
                // null and nothing is marked.
                if (bl) bl->hasUpvalue = 1;
            }
            return EXPR_LOCAL;
        }
    }
    // A global needs no entry in the functions between, so it is passed straight up and the
    // intermediate upvalue lists stay untouched.
    if (ResolveName(fs->enclosing, name, var, false) == EXPR_GLOBAL) return EXPR_GLOBAL;
    // IndexUpvalue still needs the kind and index found in the enclosing function, so var is
    // rewritten as this function's upvalue only afterwards.
    var->u.s.info = IndexUpvalue(fs, name, var);
    var->kind = EXPR_UPVALUE;
    return EXPR_UPVALUE;
}

void Parser::SingleVar(LuaExpr* var) {
    LuaString* name = CheckName();
    // ResolveName leaves a placeholder for a global. The name must become a constant of the
    // function that uses it, which is the current one.
    if (ResolveName(Fs(), name, var, true) == EXPR_GLOBAL)
        var->u.s.info = LuaStringConstant(Fs(), name);
}

// ---- functions and blocks --------------------------------------------------------------------

void Parser::OpenFunction(LuaCompileState* fs) {
    lua_State* L = this->L();
    LuaPrototype* f = LuaNewPrototype(L);
    fs->prototype = f;
    PushAnchor(L)->SetPrototype(f); // anchor while compiled
    // Must be read before compileState is replaced below, or the link to the enclosing function
    // would be lost.
    fs->enclosing = mLex->compileState;
    fs->lexer = mLex;
    fs->thread = L;
    mLex->compileState = fs;
    fs->pc = 0;
    fs->lastTarget = -1;
    fs->pendingJumps = kNoJump;
    fs->freeRegister = 0;
    fs->constantCount = 0;
    fs->nestedCount = 0;
    fs->localRecords = 0;
    fs->activeLocals = 0;
    fs->block = nullptr;
    f->source = mLex->source;
    f->maxstacksize = 2;
    // Creating the table allocates and may let the collector run, which is why the prototype was
    // put on the stack first. The table then gets its own slot, so each open function holds
    // exactly two.
    fs->constants = LuaTableNew(L, 0, 0);
    PushAnchor(L)->SetTable(fs->constants);
}

void Parser::CloseFunction() {
    lua_State* L = this->L();
    LuaCompileState* fs = Fs();
    LuaPrototype* f = fs->prototype;
    RemoveLocals(0);
    // Emitted even after an explicit return, so control that runs off the end, or a jump to the
    // end of the body, has an instruction to land on.
    LuaCodeReturn(fs, 0, 0);
    // While compiling, the size fields are capacities that grow ahead of use. Shrinking makes them
    // the true counts, and LuaPrepareCode comes after it so that it works on the final arrays.
    f->code = LuaShrinkArray(L, f->code, &f->sizecode, fs->pc);
    f->lineinfo = LuaShrinkArray(L, f->lineinfo, &f->sizelineinfo, fs->pc);
    f->k = LuaShrinkArray(L, f->k, &f->sizek, fs->constantCount);
    f->p = LuaShrinkArray(L, f->p, &f->sizep, fs->nestedCount);
    f->locvars = LuaShrinkArray(L, f->locvars, &f->sizelocvars, fs->localRecords);
    f->upvalues = LuaShrinkArray(L, f->upvalues, &f->sizeupvalues, f->nups);
    LuaPrepareCode(L, f);
    mLex->compileState = fs->enclosing;
    // Drops the two slots pushed by OpenFunction. The stack must be back at the height
    // OpenFunction left, or other values would be dropped in their place.
    L->top -= 2;
    // Re-anchor the current token's string in the enclosing function's lookup table.
    if (fs->enclosing && (Token() == TK_NAME || Token() == TK_STRING)) {
        LuaString* s = mLex->token.string;
        LuaLexerNewString(mLex, LuaStringText(s), s->len);
    }
}

// Records the local count to fall back to on exit. The scope record belongs to the caller's stack
// frame and is linked into the function, so every EnterBlock needs its LeaveBlock before that
// frame ends, innermost first.
void Parser::EnterBlock(LuaBlockScope* bl, bool breakable) {
    LuaCompileState* fs = Fs();
    bl->breakable = breakable;
    bl->activeLocals = fs->activeLocals;
    bl->breakList = kNoJump;
    bl->hasUpvalue = 0;
    bl->enclosing = fs->block;
    fs->block = bl;
}

void Parser::LeaveBlock() {
    LuaCompileState* fs = Fs();
    LuaBlockScope* bl = fs->block;
    fs->block = bl->enclosing;
    RemoveLocals(bl->activeLocals);
    // Closes captured locals from the block's first register upward. It is emitted only when
    // ResolveName marked the block, so blocks without captures pay nothing.
    if (bl->hasUpvalue) LuaCodeABC(fs, OP_CLOSE, bl->activeLocals, 0, 0);
    fs->freeRegister = fs->activeLocals;
    // Breaks land after the CLOSE above; BreakStatement emits its own CLOSE for the scopes it
    // jumps out of.
    LuaPatchToHere(fs, bl->breakList);
}

void Parser::PushClosure(LuaCompileState* func, LuaExpr* v) {
    // CloseFunction has already run for func, so Fs() is the enclosing function, which receives
    // the prototype and the CLOSURE instruction.
    LuaCompileState* fs = Fs();
    LuaPrototype* f = fs->prototype;
    int32_t oldSize = f->sizep;
    if (fs->nestedCount >= f->sizep) {
        f->p = LuaGrowArray(L(), f->p, &f->sizep, kMaxNested, "constant table overflow");
        for (int32_t i = oldSize; i < f->sizep; i++) f->p[i] = nullptr;
    }
    f->p[fs->nestedCount++] = func->prototype;
    LuaBarrierObject(L(), f, func->prototype);
    InitExpr(v, EXPR_RELOCATABLE,
             LuaCodeABx(fs, OP_CLOSURE, 0, static_cast<uint32_t>(fs->nestedCount - 1)));
    // One instruction per upvalue follows CLOSURE and tells it where to capture from: MOVE names a
    // register of the enclosing function in B, GETUPVAL one of its upvalues. They are operands of
    // CLOSURE, not steps to execute, so their number and order must match the upvalue list.
    for (int32_t i = 0; i < func->prototype->nups; i++) {
        int op = (func->upvalues[i].kind == EXPR_LOCAL) ? OP_MOVE : OP_GETUPVAL;
        LuaCodeABC(fs, op, 0, func->upvalues[i].index, 0);
    }
}

void Parser::AdjustAssign(int32_t nvars, int32_t nexps, LuaExpr* e) {
    LuaCompileState* fs = Fs();
    // Positive when variables outnumber expressions. For "local a, b, c = f()" it is 3 - 1 = 2,
    // and the call is then asked for 3 results.
    int32_t extra = nvars - nexps;
    if (LuaExprHasMultipleResults(e)) {
        extra++; // the call itself counts
        // With surplus expressions the open call may not be needed at all: "a = 1, 2, f()" gives 1
        // - 3 + 1 = -1, so f is called for 0 results.
        if (extra < 0) extra = 0;
        LuaSetReturns(fs, e, extra);
        // One register is already accounted for by the call itself, so only the further results
        // are reserved.
        if (extra > 1) LuaReserveRegisters(fs, extra - 1);
    } else {
        if (e->kind != EXPR_VOID) LuaExpToNextReg(fs, e);
        if (extra > 0) {
            // Variables without a value get nil: in "local a, b = 1" the value 1 takes the next
            // register and one nil follows it. With no expressions at all, e is void and only the
            // nils are emitted.
            int32_t reg = fs->freeRegister;
            LuaReserveRegisters(fs, extra);
            LuaCodeNil(fs, reg, extra);
        }
    }
}

// ---- expressions ---------------------------------------------------------------------------

void Parser::Field(LuaExpr* v) {
    LuaExpr key;
    // The table must be in a register before it can be indexed. FunctionName also uses this method
    // for the name after a colon, so either separator may be the token skipped next.
    LuaExpToAnyReg(Fs(), v);
    Next(); // skip the dot or colon
    NameExpr(&key);
    LuaIndexed(Fs(), v, &key);
}

void Parser::Index(LuaExpr* v) {
    Next(); // skip the '['
    Expression(v);
    LuaExpToValue(Fs(), v);
    CheckNext(']');
}

void Parser::RecordField(ConstructorControl* cc) {
    LuaCompileState* fs = Fs();
    // Key and value may take temporary registers. Restoring this mark at the end frees them, so
    // the list items waiting above the table stay consecutive for SETLIST.
    int32_t reg = fs->freeRegister;
    LuaExpr key, value;
    if (Token() == TK_NAME) {
        CheckLimit(cc->records, kMaxConstructorItems, "items in a constructor");
        NameExpr(&key);
    } else {
        Index(&key);
    }
    cc->records++;
    CheckNext('=');
    // The key is settled before the value is parsed, so its code runs first.
    int32_t rkKey = LuaExpToRK(fs, &key);
    Expression(&value);
    LuaCodeABC(fs, OP_SETTABLE, cc->table->u.s.info, rkKey, LuaExpToRK(fs, &value));
    fs->freeRegister = reg;
}

void Parser::CloseListField(ConstructorControl* cc) {
    // Called when another field may follow, which proves that the pending item is not the last and
    // can be cut to a single value. It does nothing after a record field or at the start.
    if (cc->pending.kind == EXPR_VOID) return;
    LuaExpToNextReg(Fs(), &cc->pending);
    cc->pending.kind = EXPR_VOID;
    // Storing in batches keeps a long list from using one register per item. items is the running
    // total, which tells SETLIST where in the table the batch ends.
    if (cc->toStore == kListItemsPerFlush) {
        LuaSetList(Fs(), cc->table->u.s.info, cc->items, cc->toStore);
        cc->toStore = 0;
    }
}

void Parser::LastListField(ConstructorControl* cc) {
    LuaCompileState* fs = Fs();
    // A pending item is always counted in toStore, so zero means that nothing is pending either.
    if (cc->toStore == 0) return;
    if (LuaExprHasMultipleResults(&cc->pending)) {
        LuaSetReturns(fs, &cc->pending, kMultipleResults);
        // For {1, f()}, items is 2 when the open store is emitted and drops to 1 afterwards,
        // because the number of values f returns is not known here.
        LuaSetList(fs, cc->table->u.s.info, cc->items, kMultipleResults);
        cc->items--; // the open item is not counted in the size hint
    } else {
        if (cc->pending.kind != EXPR_VOID) LuaExpToNextReg(fs, &cc->pending);
        LuaSetList(fs, cc->table->u.s.info, cc->items, cc->toStore);
    }
}

void Parser::ListField(ConstructorControl* cc) {
    // The value is only parsed and counted here; moving it to a register is left to CloseListField
    // or LastListField.
    Expression(&cc->pending);
    CheckLimit(cc->items, kMaxConstructorItems, "items in a constructor");
    cc->items++;
    cc->toStore++;
}

void Parser::Constructor(LuaExpr* t) {
    LuaCompileState* fs = Fs();
    int32_t line = mLex->line;
    // The sizes are unknown until the closing brace, so NEWTABLE is emitted with zeros and its
    // position kept for patching.
    int32_t pc = LuaCodeABC(fs, OP_NEWTABLE, 0, 0, 0);
    ConstructorControl cc;
    cc.table = t;
    InitExpr(t, EXPR_RELOCATABLE, pc);
    InitExpr(&cc.pending, EXPR_VOID, 0);
    LuaExpToNextReg(fs, t); // the table sits at the stack top while fields are stored
    CheckNext('{');
    do {
        // Tested before CloseListField, so a trailing separator changes nothing: in {f(),} the
        // call is still the pending last item and keeps all its results.
        if (Token() == '}') break;
        CloseListField(&cc);
        switch (Token()) {
        case TK_NAME:
            // A name starts either a record field or an ordinary expression such as x + 1, and
            // only the token after it tells which.
            LuaLexerLookahead(mLex);
            if (mLex->lookahead.code != '=')
                ListField(&cc);
            else
                RecordField(&cc);
            break;
        case '[':
            RecordField(&cc);
            break;
        default:
            ListField(&cc);
            break;
        }
    } while (TestNext(',') || TestNext(';'));
    CheckMatch('}', '{', line);
    LastListField(&cc);
    // The instruction is looked up by position again because emitting the fields may have moved
    // the code array.
    uint32_t* newTable = LuaCodeAt(fs, pc);
    // B and C have 9 bits, so the counts are stored in a floating-point byte with limited
    // precision. The byte 37, for example, reads back through LuaFloatByteToInt as (5 + 8) << 3 =
    // 104.
    LuaSetB(*newTable, LuaIntToFloatByte(static_cast<uint32_t>(cc.items)));
    LuaSetC(*newTable, LuaIntToFloatByte(static_cast<uint32_t>(cc.records)));
}

void Parser::ParameterList() {
    LuaCompileState* fs = Fs();
    LuaPrototype* f = fs->prototype;
    int32_t count = 0;
    f->is_vararg = 0;
    if (Token() != ')') {
        do {
            switch (Token()) {
            case TK_NAME:
                NewLocal(CheckName(), count++);
                break;
            case TK_DOTS:
                Next();
                // Compatibility: a vararg function also gets the "arg" table parameter.
                NewLocalLiteral("arg", count++);
                // Sets kLuaVarargHasArg, kLuaVarargIsVararg and kLuaVarargNeedsArg together. A
                // nonzero value also ends the parameter loop, so nothing can follow "...".
                f->is_vararg = 1 | 2 | 4;
                break;
            default:
                LuaSyntaxError(mLex, "<name> or '...' expected");
            }
        } while (!f->is_vararg && TestNext(','));
    }
    ActivateLocals(count);
    // The hidden "arg" local takes a register but is not a declared parameter: function(a, ...)
    // has 2 active locals and numparams 1. A "self" activated by Body is included in the count.
    f->numparams = static_cast<uint8_t>(fs->activeLocals - (f->is_vararg & 1));
    // No register has been reserved yet at this point, not even for "self", so all the parameters
    // are reserved together from register 0.
    LuaReserveRegisters(fs, fs->activeLocals);
}

void Parser::Body(LuaExpr* e, bool needSelf, int32_t line) {
    LuaCompileState newFs;
    OpenFunction(&newFs);
    newFs.prototype->linedefined = line;
    CheckNext('(');
    if (needSelf) {
        // Declared before the listed parameters so that it occupies register 0, the first argument
        // of a method call.
        NewLocalLiteral("self", 0);
        ActivateLocals(1);
    }
    ParameterList();
    CheckNext(')');
    StatementList();
    // Read while "end" is still the current token, before CheckMatch moves on.
    newFs.prototype->lastlinedefined = mLex->line;
    CheckMatch(TK_END, TK_FUNCTION, line);
    // Closing must come before PushClosure, which works on the enclosing function. newFs is still
    // in scope, so its prototype and upvalue descriptions can be read there.
    CloseFunction();
    PushClosure(&newFs, e);
}

// Puts every expression but the last into consecutive registers, one value each. The last is left
// in v undecided, so the caller can ask it for as many results as it needs.
int32_t Parser::ExpressionList(LuaExpr* v) {
    int32_t n = 1;
    Expression(v);
    while (TestNext(',')) {
        LuaExpToNextReg(Fs(), v);
        Expression(v);
        n++;
    }
    return n;
}

void Parser::CallArguments(LuaExpr* f) {
    LuaCompileState* fs = Fs();
    LuaExpr args;
    int32_t line = mLex->line;
    switch (Token()) {
    case '(':
        // A parenthesis on a new line could either continue the call or begin another statement,
        // so it is rejected instead of guessed at.
        if (line != mLex->lastLine)
            LuaSyntaxError(mLex, "ambiguous syntax (function call x new statement)");
        Next();
        if (Token() == ')') {
            args.kind = EXPR_VOID;
        } else {
            ExpressionList(&args);
            LuaSetReturns(fs, &args, kMultipleResults);
        }
        CheckMatch(')', '(', line);
        break;
    case '{':
        Constructor(&args);
        break;
    case TK_STRING:
        StringExpr(&args, mLex->token.string);
        Next();
        break;
    default:
        LuaSyntaxError(mLex, "function arguments expected");
    }
    // The callers have put the function in this register as the newest one, so the arguments land
    // directly above it.
    int32_t base = f->u.s.info;
    int32_t nparams;
    if (LuaExprHasMultipleResults(&args)) {
        nparams = kMultipleResults;
    } else {
        if (args.kind != EXPR_VOID) LuaExpToNextReg(fs, &args);
        // With the function in register 5 and arguments in 6 and 7, freeRegister is 8 and the
        // count is 8 - 6 = 2. For a method call the object placed by LuaSelf sits at base + 1 and
        // is counted too.
        nparams = fs->freeRegister - (base + 1);
    }
    // B and C hold counts plus one: 2 arguments give B = 3, an open list gives B = 0, and C = 2
    // asks for one result.
    InitExpr(f, EXPR_CALL, LuaCodeABC(fs, OP_CALL, base, nparams + 1, 2));
    // Attributes the call to the line where its arguments start instead of the line of the last
    // token read.
    LuaFixLine(fs, line);
    fs->freeRegister = base + 1; // the call leaves one result (unless changed later)
}

void Parser::PrefixExpression(LuaExpr* v) {
    switch (Token()) {
    case '(': {
        int32_t line = mLex->line;
        Next();
        Expression(v);
        CheckMatch(')', '(', line);
        LuaDischargeVars(Fs(), v); // (f()) gives one value
        return;
    }
    case TK_NAME:
        SingleVar(v);
        return;
    default:
        LuaSyntaxError(mLex, "unexpected symbol");
    }
}

void Parser::PrimaryExpression(LuaExpr* v) {
    LuaCompileState* fs = Fs();
    PrefixExpression(v);
    for (;;) {
        switch (Token()) {
        case '.':
            Field(v);
            break;
        case '[': {
            LuaExpr key;
            // The table is fixed in a register before the key's code is emitted, so the key
            // expression cannot disturb it.
            LuaExpToAnyReg(fs, v);
            Index(&key);
            LuaIndexed(fs, v, &key);
            break;
        }
        case ':': {
            LuaExpr key;
            Next();
            NameExpr(&key);
            // Prepares both the method and the object as its first argument, so the object
            // expression is evaluated only once.
            LuaSelf(fs, v, &key);
            CallArguments(v);
            break;
        }
        case '(':
        case TK_STRING:
        case '{':
            LuaExpToNextReg(fs, v);
            CallArguments(v);
            break;
        default:
            return;
        }
    }
}

void Parser::SimpleExpression(LuaExpr* v) {
    switch (Token()) {
    case TK_NUMBER:
        InitExpr(v, EXPR_NUMBER, 0);
        // Written after InitExpr, which also writes to u.
        v->u.number = mLex->token.number;
        break;
    case TK_STRING:
        StringExpr(v, mLex->token.string);
        break;
    case TK_NIL:
        InitExpr(v, EXPR_NIL, 0);
        break;
    case TK_TRUE:
        InitExpr(v, EXPR_TRUE, 0);
        break;
    case TK_FALSE:
        InitExpr(v, EXPR_FALSE, 0);
        break;
    case TK_DOTS: {
        LuaCompileState* fs = Fs();
        CheckCondition(fs->prototype->is_vararg != 0, "cannot use '...' outside a vararg function");
        // Clears kLuaVarargNeedsArg only: 7 becomes 3 for an ordinary function, and the main
        // function's 2 is unchanged. numparams is already fixed and still leaves out the "arg"
        // local.
        fs->prototype->is_vararg &= static_cast<uint8_t>(~4); // "..." replaces the arg table
        InitExpr(v, EXPR_VARARG, LuaCodeABC(fs, OP_VARARG, 0, 1, 0));
        break;
    }
    case '{':
        Constructor(v);
        return;
    case TK_FUNCTION:
        Next();
        Body(v, false, mLex->line);
        return;
    default:
        PrimaryExpression(v);
        return;
    }
    // Shared by the single-token cases. Constructors, function bodies and primary expressions
    // return earlier because they have consumed their own tokens.
    Next();
}

LuaUnaryOp UnaryOperator(int32_t token) {
    switch (token) {
    case TK_NOT: return OPR_NOT;
    case '-': return OPR_MINUS;
    case '#': return OPR_LEN;
    default: return OPR_NOUNOPR;
    }
}

LuaBinaryOp BinaryOperator(int32_t token) {
    switch (token) {
    case '+': return OPR_ADD;
    case '-': return OPR_SUB;
    case '*': return OPR_MUL;
    case '/': return OPR_DIV;
    case '%': return OPR_MOD;
    case '^': return OPR_POW;
    case TK_CONCAT: return OPR_CONCAT;
    case TK_NE: return OPR_NE;
    case TK_EQ: return OPR_EQ;
    case '<': return OPR_LT;
    case TK_LE: return OPR_LE;
    case '>': return OPR_GT;
    case TK_GE: return OPR_GE;
    case TK_AND: return OPR_AND;
    case TK_OR: return OPR_OR;
    default: return OPR_NOBINOPR;
    }
}

// Parses operators whose left priority is above `limit`; returns the first operator it
// did not take.
LuaBinaryOp Parser::SubExpression(LuaExpr* v, int limit) {
    EnterLevel();
    LuaUnaryOp uop = UnaryOperator(Token());
    if (uop != OPR_NOUNOPR) {
        Next();
        SubExpression(v, kUnaryPriority);
        LuaPrefix(Fs(), uop, v);
    } else {
        SimpleExpression(v);
    }
    LuaBinaryOp op = BinaryOperator(Token());
    // In 1 + 2 * 3, + is taken at limit 0 and its right operand is parsed with limit 6; * has left
    // priority 7 and is taken inside it, giving 1 + (2 * 3). In 1 - 2 - 3 the second - fails 6 >
    // 6, so it comes back as nextOp and is applied to the finished left side.
    while (op != OPR_NOBINOPR && kPriorities[op].left > limit) {
        LuaExpr v2;
        Next();
        // Must run before the right operand is parsed, so that any code the left side needs comes
        // before the right side's code.
        LuaInfix(Fs(), op, v);
        LuaBinaryOp nextOp = SubExpression(&v2, kPriorities[op].right);
        LuaPosfix(Fs(), op, v, &v2);
        op = nextOp;
    }
    LeaveLevel();
    return op;
}

// ---- statements ----------------------------------------------------------------------------

bool Parser::BlockFollows(int32_t token) {
    switch (token) {
    case TK_ELSE:
    case TK_ELSEIF:
    case TK_END:
    case TK_UNTIL:
    case TK_EOS:
        // End of input counts too, so an unclosed block returns to its statement, whose CheckMatch
        // reports what is missing.
        return true;
    default:
        return false;
    }
}

void Parser::StatementList() {
    bool last = false;
    EnterLevel();
    // After return or break the loop stops whatever follows. Further statements in the same block
    // are then reported by the caller, which expects the closing token.
    while (!last && !BlockFollows(Token())) {
        last = Statement();
        TestNext(';');
        // Frees the temporaries of the finished statement; the active locals occupy the lowest
        // registers and stay.
        Fs()->freeRegister = Fs()->activeLocals;
    }
    LeaveLevel();
}

void Parser::Block() {
    LuaBlockScope bl;
    EnterBlock(&bl, false);
    StatementList();
    LeaveBlock();
}

// In "a.b, a = ...", an earlier target indexed through local `a` must use a's old value.
void Parser::CheckConflict(AssignTarget* lh, LuaExpr* v) {
    LuaCompileState* fs = Fs();
    // The register the copy will occupy if one is needed. Targets are redirected to it before the
    // MOVE is emitted, and a single copy serves every match. For "t[i], i = 1, 2" the key register
    // of t[i] changes from i's register to this one, so the store still uses the old i.
    int32_t extra = fs->freeRegister;
    bool conflict = false;
    for (; lh; lh = lh->previous) {
        if (lh->v.kind == EXPR_INDEXED) {
            if (lh->v.u.s.info == v->u.s.info) {
                conflict = true;
                lh->v.u.s.info = extra;
            }
            if (lh->v.u.s.aux == v->u.s.info) {
                conflict = true;
                lh->v.u.s.aux = extra;
            }
        }
    }
    if (conflict) {
        LuaCodeABC(fs, OP_MOVE, fs->freeRegister, v->u.s.info, 0);
        // Keeps the copy from being overwritten while the right-hand sides are evaluated.
        LuaReserveRegisters(fs, 1);
    }
}

void Parser::Assignment(AssignTarget* lh, int32_t nvars) {
    LuaCompileState* fs = Fs();
    LuaExpr e;
    // Relies on the assignable kinds lying together between EXPR_LOCAL and EXPR_INDEXED; a call or
    // a constant falls outside and is rejected.
    CheckCondition(lh->v.kind >= EXPR_LOCAL && lh->v.kind <= EXPR_INDEXED, "syntax error");
    if (TestNext(',')) {
        AssignTarget nv;
        nv.previous = lh;
        // Each further target is one more level of recursion, so the allowance is whatever syntax
        // depth remains.
        CheckLimit(nvars, kMaxSyntaxLevels - L()->nCcalls, "variables in assignment");
        PrimaryExpression(&nv.v);
        if (nv.v.kind == EXPR_LOCAL) CheckConflict(lh, &nv.v);
        // The deepest call parses the values and stores the last one, then each returning call
        // stores the one before it. For "a, b = 1, 2", 1 is in a register and 2 is still open: b
        // takes 2 directly, then a takes the value in the top register.
        Assignment(&nv, nvars + 1);
    } else {
        CheckNext('=');
        int32_t nexps = ExpressionList(&e);
        if (nexps != nvars) {
            AdjustAssign(nvars, nexps, &e);
            // For two targets and three values, AdjustAssign leaves three values in registers;
            // stepping back by one puts the second on top, where the last target expects its
            // value.
            if (nexps > nvars) fs->freeRegister -= nexps - nvars; // drop surplus values
        } else {
            LuaSetOneReturn(fs, &e);
            LuaStoreVar(fs, &lh->v, &e);
            return;
        }
    }
    InitExpr(&e, EXPR_REGISTER, fs->freeRegister - 1); // default assignment
    LuaStoreVar(fs, &lh->v, &e);
}

int32_t Parser::Condition() {
    LuaExpr v;
    Expression(&v);
    if (v.kind == EXPR_NIL) v.kind = EXPR_FALSE; // falses are all equal here
    LuaGoIfTrue(Fs(), &v);
    // These jumps are taken when the condition is false and have no destination yet; the caller
    // must patch them.
    return v.falseList;
}

void Parser::BreakStatement() {
    LuaCompileState* fs = Fs();
    LuaBlockScope* bl = fs->block;
    bool upvalue = false;
    // Stops at the innermost loop and notes whether a block being left on the way has captured
    // locals. The loop's own scope is not examined.
    while (bl && !bl->breakable) {
        upvalue |= bl->hasUpvalue != 0;
        bl = bl->enclosing;
    }
    if (!bl) LuaSyntaxError(mLex, "no loop to break");
    if (upvalue) LuaCodeABC(fs, OP_CLOSE, bl->activeLocals, 0, 0);
    // Joins the loop's unresolved exits, which LeaveBlock directs past the loop.
    LuaConcatJumps(fs, &bl->breakList, LuaCodeJump(fs));
}

void Parser::WhileStatement(int32_t line) {
    LuaCompileState* fs = Fs();
    LuaBlockScope bl;
    Next();
    int32_t start = LuaGetLabel(fs);
    int32_t exit = Condition();
    EnterBlock(&bl, true);
    CheckNext(TK_DO);
    Block();
    // Emitted before LeaveBlock, so breaks land after the jump back. The false exit is patched to
    // the same point below.
    LuaPatchList(fs, LuaCodeJump(fs), start);
    CheckMatch(TK_END, TK_WHILE, line);
    LeaveBlock();
    LuaPatchToHere(fs, exit);
}

void Parser::RepeatStatement(int32_t line) {
    LuaCompileState* fs = Fs();
    int32_t start = LuaGetLabel(fs);
    // The outer scope receives the breaks. The inner one owns the body's locals and stays open
    // through the "until" condition, which is why Block is not used for the body.
    LuaBlockScope loop, scope;
    EnterBlock(&loop, true);
    EnterBlock(&scope, false);
    Next();
    StatementList();
    CheckMatch(TK_UNTIL, TK_REPEAT, line);
    int32_t exit = Condition(); // may see the body's locals
    if (!scope.hasUpvalue) {
        LeaveBlock();
        LuaPatchList(fs, exit, start);
    } else {
        // Captured locals must be closed on both paths: exit by a break, loop after CLOSE.
        BreakStatement();
        // A false condition skips the break above and comes here, where LeaveBlock emits the CLOSE
        // before the jump back to the start.
        LuaPatchToHere(fs, exit);
        LeaveBlock();
        LuaPatchList(fs, LuaCodeJump(fs), start);
    }
    LeaveBlock();
}

int32_t Parser::ForExpression() {
    LuaExpr e;
    Expression(&e);
    int32_t kind = e.kind;
    // The value always goes to the next register, so successive calls fill the control registers
    // in order.
    LuaExpToNextReg(Fs(), &e);
    return kind;
}

void Parser::ForBody(int32_t base, int32_t line, int32_t nvars, bool numeric) {
    LuaCompileState* fs = Fs();
    LuaBlockScope bl;
    // Their registers were already filled by the loop header's expressions, so they are activated
    // without reserving more.
    ActivateLocals(3); // the control locals
    CheckNext(TK_DO);
    int32_t prep = numeric ? LuaCodeAsBx(fs, OP_FORPREP, base, kNoJump) : LuaCodeJump(fs);
    // The declared variables get a scope of their own inside the control locals, so those captured
    // by a closure are closed at the end of every pass.
    EnterBlock(&bl, false);
    ActivateLocals(nvars);
    LuaReserveRegisters(fs, nvars);
    Block();
    LeaveBlock();
    // Entry goes first to the loop instruction at the end, so a loop with nothing to do never runs
    // its body.
    LuaPatchToHere(fs, prep);
    int32_t end = numeric ? LuaCodeAsBx(fs, OP_FORLOOP, base, kNoJump)
                          : LuaCodeABC(fs, OP_TFORLOOP, base, 0, nvars);
    LuaFixLine(fs, line);
    // Both forms return to the instruction after prep: with prep at 10 the body starts at 11.
    // FORLOOP carries that jump itself, while TFORLOOP needs a separate JMP right behind it.
    LuaPatchList(fs, numeric ? end : LuaCodeJump(fs), prep + 1);
}

void Parser::NumericFor(LuaString* varName, int32_t line) {
    LuaCompileState* fs = Fs();
    int32_t base = fs->freeRegister;
    // Parentheses cannot occur in a name, so a script can never refer to the control locals.
    NewLocalLiteral("(for index)", 0);
    NewLocalLiteral("(for limit)", 1);
    NewLocalLiteral("(for step)", 2);
    NewLocal(varName, 3);
    CheckNext('=');
    ForExpression();
    CheckNext(',');
    ForExpression();
    if (TestNext(',')) {
        ForExpression();
    } else {
        // A missing step becomes the constant 1 in the third control register, so ForBody finds
        // the same layout either way.
        LuaCodeABx(fs, OP_LOADK, fs->freeRegister, static_cast<uint32_t>(LuaNumberConstant(fs, 1)));
        LuaReserveRegisters(fs, 1);
    }
    ForBody(base, line, 1, true);
}

void Parser::GenericFor(LuaString* indexName, int32_t line) {
    LuaCompileState* fs = Fs();
    LuaExpr e;
    int32_t nvars = 0;
    int32_t base = fs->freeRegister;
    NewLocalLiteral("(for generator)", nvars++);
    NewLocalLiteral("(for state)", nvars++);
    NewLocalLiteral("(for control)", nvars++);
    NewLocal(indexName, nvars++);
    while (TestNext(',')) NewLocal(CheckName(), nvars++);
    CheckNext(TK_IN);
    // The loop needs exactly three control values. "in next, t" supplies two and the third is
    // filled with nil, while a single call such as pairs(t) is asked for three.
    AdjustAssign(3, ExpressionList(&e), &e);
    LuaCheckStack(fs, 3); // room for the generator call
    // nvars also counts the three control locals: for "k, v" it has reached 5, so 2 declared
    // variables are passed on.
    ForBody(base, line, nvars - 3, false);
}

void Parser::ForStatement(int32_t line) {
    LuaBlockScope bl;
    EnterBlock(&bl, true); // scope of the control locals
    Next();
    LuaString* name = CheckName();
    switch (Token()) {
    case '=':
        NumericFor(name, line);
        break;
    case ',':
    case TK_IN:
        GenericFor(name, line);
        break;
    default:
        LuaSyntaxError(mLex, "'=' or 'in' expected");
    }
    CheckMatch(TK_END, TK_FOR, line);
    LeaveBlock();
}

int32_t Parser::TestThenBlock() {
    Next(); // skip "if" or "elseif"
    int32_t exit = Condition();
    CheckNext(TK_THEN);
    Block();
    return exit;
}

void Parser::IfStatement(int32_t line) {
    LuaCompileState* fs = Fs();
    int32_t escapes = kNoJump;
    int32_t falseExit = TestThenBlock();
    while (Token() == TK_ELSEIF) {
        // The finished branch needs its own jump to the end, emitted before the false exit is
        // patched so that a failed test lands just after it, on the next test.
        LuaConcatJumps(fs, &escapes, LuaCodeJump(fs));
        LuaPatchToHere(fs, falseExit);
        falseExit = TestThenBlock();
    }
    if (Token() == TK_ELSE) {
        LuaConcatJumps(fs, &escapes, LuaCodeJump(fs));
        LuaPatchToHere(fs, falseExit);
        Next();
        Block();
    } else {
        // Without an else, a failed last test leaves the statement by the same route as the
        // finished branches.
        LuaConcatJumps(fs, &escapes, falseExit);
    }
    LuaPatchToHere(fs, escapes);
    CheckMatch(TK_END, TK_IF, line);
}

void Parser::LocalFunction() {
    LuaCompileState* fs = Fs();
    LuaExpr v, b;
    NewLocal(CheckName(), 0);
    InitExpr(&v, EXPR_LOCAL, fs->freeRegister);
    LuaReserveRegisters(fs, 1);
    ActivateLocals(1); // visible inside its own body
    Body(&b, false, mLex->line);
    LuaStoreVar(fs, &v, &b);
    LocalRecord(fs->activeLocals - 1)->startpc = fs->pc; // debug range starts after the store
}

void Parser::LocalStatement() {
    int32_t nvars = 0;
    int32_t nexps;
    LuaExpr e;
    do {
        NewLocal(CheckName(), nvars++);
    } while (TestNext(','));
    if (TestNext('=')) {
        nexps = ExpressionList(&e);
    } else {
        e.kind = EXPR_VOID;
        nexps = 0;
    }
    AdjustAssign(nvars, nexps, &e);
    // Activated only after the values are parsed, so in "local x = x" the right side still refers
    // to an outer x.
    ActivateLocals(nvars);
}

bool Parser::FunctionName(LuaExpr* v) {
    bool needSelf = false;
    // For "a.b.c" the steps up to b are emitted as reads, while the last one stays an unresolved
    // target for the store in FunctionStatement.
    SingleVar(v);
    while (Token() == '.') Field(v);
    if (Token() == ':') {
        needSelf = true;
        Field(v);
    }
    return needSelf;
}

void Parser::FunctionStatement(int32_t line) {
    LuaExpr v, b;
    Next(); // skip "function"
    bool needSelf = FunctionName(&v);
    Body(&b, needSelf, line);
    LuaStoreVar(Fs(), &v, &b);
    LuaFixLine(Fs(), line); // the store belongs to the "function" line
}

void Parser::ExpressionStatement() {
    AssignTarget v;
    PrimaryExpression(&v.v);
    if (v.v.kind == EXPR_CALL) {
        // C holds the result count plus one, so 1 replaces the 2 set by CallArguments.
        LuaSetC(*LuaCodeAt(Fs(), v.v.u.s.info), 1); // a call statement keeps no results
    } else {
        v.previous = nullptr;
        Assignment(&v, 1);
    }
}

void Parser::ReturnStatement() {
    LuaCompileState* fs = Fs();
    LuaExpr e;
    int32_t first, count;
    if (BlockFollows(Token()) || Token() == ';') {
        first = count = 0;
    } else {
        count = ExpressionList(&e);
        if (LuaExprHasMultipleResults(&e)) {
            LuaSetReturns(fs, &e, kMultipleResults);
            // Only a lone call qualifies: "return f(x)" becomes a tail call, while "return 1,
            // f(x)" still has to gather its values afterwards.
            if (e.kind == EXPR_CALL && count == 1) {
                uint32_t* call = LuaCodeAt(fs, e.u.s.info);
                LuaSetOp(*call, OP_TAILCALL);
            }
            // Between statements the first free register equals the active local count, so the
            // returned values start there.
            first = fs->activeLocals;
            count = kMultipleResults;
        } else if (count == 1) {
            // A single value can be returned from where it already is, so returning a local needs
            // no MOVE.
            first = LuaExpToAnyReg(fs, &e);
        } else {
            LuaExpToNextReg(fs, &e); // values go to consecutive registers
            first = fs->activeLocals;
        }
    }
    LuaCodeReturn(fs, first, count);
}

bool Parser::Statement() {
    int32_t line = mLex->line;
    switch (Token()) {
    case TK_IF:
        IfStatement(line);
        return false;
    case TK_WHILE:
        WhileStatement(line);
        return false;
    case TK_DO:
        Next();
        Block();
        CheckMatch(TK_END, TK_DO, line);
        return false;
    case TK_FOR:
        ForStatement(line);
        return false;
    case TK_REPEAT:
        RepeatStatement(line);
        return false;
    case TK_FUNCTION:
        FunctionStatement(line);
        return false;
    case TK_LOCAL:
        Next();
        if (TestNext(TK_FUNCTION))
            LocalFunction();
        else
            LocalStatement();
        return false;
    case TK_RETURN:
        Next();
        ReturnStatement();
        // Tells StatementList that the block must end here; break does the same.
        return true;
    case TK_BREAK:
        Next();
        BreakStatement();
        return true;
    default:
        ExpressionStatement();
        return false;
    }
}

LuaPrototype* Parser::MainFunction() {
    LuaCompileState fs;
    OpenFunction(&fs);
    fs.prototype->is_vararg = 2; // a main function is a vararg function without "arg"
    // Reads the first token only after the function is open, because the strings of tokens are
    // kept alive by the open function's lookup table.
    Next();
    StatementList();
    // StatementList also stops at a stray "end", "else" or "until", which is reported here.
    Check(TK_EOS);
    CloseFunction();
    // CloseFunction has already dropped the stack slot that kept this prototype alive, so the
    // caller must anchor it before anything else can trigger a collection.
    return fs.prototype;
}

} // namespace

LuaPrototype* LuaParse(lua_State* L, LuaStream* stream, LuaBuffer* buffer, const char* name) {
    // The lexer and parser live only for this call; the buffer and stream are borrowed from the
    // caller. The name becomes the source recorded in each prototype.
    LuaLexer lex;
    lex.buffer = buffer;
    LuaLexerSetInput(L, &lex, stream, LuaInternString(L, name, std::strlen(name)));
    Parser parser(&lex);
    return parser.MainFunction();
}

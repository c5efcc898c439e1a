#include "kcplot/KcPlNode.h"
#include "KcPlRegistry.h"
#include "kcogl/KcOglGeometry.h"

const KcPlRootType KcPlNodeRoot = {&KcOglNode::m_class_type, &KcOglNode::Initialise,
                                   &KcOglNode::Terminate};
// Representations hang from the host geometry, not from the node base.
const KcPlRootType KcPlGeometryRoot = {&KcOglGeometry::m_class_type, &KcOglGeometry::Initialise,
                                       &KcOglGeometry::Terminate};

namespace {
// Class trees are shallow (a class, at most two abstract bases, the root).
constexpr int kMaxGroupDepth = 8;

// Collects the class and its abstract bases, the class first.
int CollectChain(const KcPlClassInfo& info, const KcPlClassInfo* chain[kMaxGroupDepth])
{
    int n = 0;
    for (const KcPlClassInfo* p = &info; p && n < kMaxGroupDepth; p = p->parent)
        chain[n++] = p;
    return n;
}

int ParentTypeOf(const KcPlClassInfo& info)
{
    // Read at the moment of the call: the parent was registered just before.
    return info.parent ? *info.parent->type_slot : *info.root->type_slot;
}

} // namespace

void KcPlRegisterGroup(const KcPlClassInfo& info)
{
    const KcPlClassInfo* chain[kMaxGroupDepth];
    const int n = CollectChain(info, chain);
    const KcPlRootType* root = chain[n - 1]->root;
    root->initialise();
    for (int i = n - 1; i >= 1; --i)
        KcOglNode::RegisterSubClass(chain[i]->type_slot, chain[i]->name, ParentTypeOf(*chain[i]),
                                    nullptr);
    KcOglNode::RegisterSubClass(info.type_slot, info.name, ParentTypeOf(info), info.create);
}

void KcPlUnregisterGroup(const KcPlClassInfo& info)
{
    const KcPlClassInfo* chain[kMaxGroupDepth];
    const int n = CollectChain(info, chain);
    const KcPlRootType* root = chain[n - 1]->root;
    for (int i = 0; i < n; ++i)
        KcOglNode::UnregisterSubClass(chain[i]->type_slot);
    root->terminate();
}

// What a Ptr<Node> needs where Node is only declared: its count function (see
// Animation/Playback/PlaybackControllerPtr.h for why a Ptr must always find it in sight).
#pragma once

class Node;

// A Ptr<Node> holds one count on its node; the node is deleted when the count reaches 0.
void PtrModifyRefCount(Node *node, int delta);

// Field-by-field equality of the OpenXR structures the tests hand to the
// layer. memcmp would also compare their padding, which a copy need not keep.
#pragma once

#include "platform/xr.h"

// Compares OpenXR poses, frame-end infos, projection layers and quad layers member by member with
// ==. Pointers such as next, layers and views are compared as addresses, so a match does not say
// that the structures behind them are equal. Floats follow the usual rules of ==: 0 matches -0,
// and a pose holding a NaN does not even match itself.
inline bool samePose(const XrPosef& a, const XrPosef& b) {
    return a.orientation.x == b.orientation.x && a.orientation.y == b.orientation.y &&
           a.orientation.z == b.orientation.z && a.orientation.w == b.orientation.w && a.position.x == b.position.x &&
           a.position.y == b.position.y && a.position.z == b.position.z;
}

// A copy of the layer array with equal entries still counts as different, since only the array's
// address is looked at.
inline bool sameFrameEndInfo(const XrFrameEndInfo& a, const XrFrameEndInfo& b) {
    return a.type == b.type && a.next == b.next && a.displayTime == b.displayTime &&
           a.environmentBlendMode == b.environmentBlendMode && a.layerCount == b.layerCount && a.layers == b.layers;
}

inline bool sameProjectionLayer(const XrCompositionLayerProjection& a, const XrCompositionLayerProjection& b) {
    return a.type == b.type && a.next == b.next && a.layerFlags == b.layerFlags && a.space == b.space &&
           a.viewCount == b.viewCount && a.views == b.views;
}

inline bool sameQuadLayer(const XrCompositionLayerQuad& a, const XrCompositionLayerQuad& b) {
    // Both sub-images are compared member by member, as plain C structs have no == in C++.
    const XrSwapchainSubImage& s = a.subImage;
    const XrSwapchainSubImage& t = b.subImage;
    return a.type == b.type && a.next == b.next && a.layerFlags == b.layerFlags && a.space == b.space &&
           a.eyeVisibility == b.eyeVisibility && s.swapchain == t.swapchain &&
           s.imageRect.offset.x == t.imageRect.offset.x && s.imageRect.offset.y == t.imageRect.offset.y &&
           s.imageRect.extent.width == t.imageRect.extent.width &&
           s.imageRect.extent.height == t.imageRect.extent.height && s.imageArrayIndex == t.imageArrayIndex &&
           samePose(a.pose, b.pose) && a.size.width == b.size.width && a.size.height == b.size.height;
}

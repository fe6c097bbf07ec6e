// A parsed XML tree kept in a compact form: the build writes a resource's
// tree once (from the same XML file that stays the resource's source), and
// a plug-in's start rebuilds the same tree from it without parsing text.
//
// The form: the bytes "KVCT" and a version byte (1), then the root element;
// an element is its name, its CDATA flag (one byte), its text, the count of
// its attributes, each attribute's name and value, the count of its
// children and the children, in order. A count is an unsigned LEB128
// number; a string is its length as such a number, its bytes and a zero
// byte.
#pragma once

#include "foundation/RM.h"
#include "foundation/XMLElement.h"
#include "guilib/QGLExport.h"

#include <cstddef>
#include <string>

// The compact form of `root` and all below it.
QGL_API std::string WriteCompactTree(const kvXML::CXMLElement& root);

// The tree of a compact form, in `root` (a new tree the caller deletes);
// 0, or eXMLTreeNotValid (nothing made) for bytes that are not a whole
// compact form: another start, a count or string past the end, a string
// without its zero byte or with one inside, bytes after the root, a tree
// deeper below its root or with more nodes (elements and attributes) than
// an XML resource's builder takes (kMaxXMLDepth, kMaxXMLNodes).
QGL_API long ReadCompactTree(const void* data, size_t size, kvXML::CXMLElement*& root);

// 'KVCT': the working form of a compact resource is the root CXMLElement* of
// its tree, its size 1 (as for an XML resource); load fails as
// ReadCompactTree does; release deletes the tree. There is no save: the
// compact form is written by the build only.
QGL_API extern const KSResConvertFuncs kCompactTreeConvertFuncs;

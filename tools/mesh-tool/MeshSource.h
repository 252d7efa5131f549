// The mesh tool's source form and the builder that turns it into a D3DMesh with buffers on the
// current render device (the tool uses the recording device), written by the engine's own
// writer. Raw streams only.
//
// Source (one statement a line; '#' starts a comment):
//   name NAME                      the mesh's mName (default: the output file's name)
//   vertex X Y Z [NX NY NZ] [U V]  3, 5 (with U V), 6 (with a normal) or 8 numbers; every
//                                  vertex has the same form
//   texture NAME                   appends a diffuse texture name
//   palette BONE...                appends a bone palette (bone names, hashed)
//   set TEXTURE ALPHAMODE [PALETTE [BONE]]
//                                  starts a triangle set: its diffuse texture index (its
//                                  mhDiffuseMap names that texture), its alpha mode (a number
//                                  0..9 or a BlendMode name without spaces, e.g. AlphaTest),
//                                  its bone palette and bone matrix index
//   tri A B C                      appends a triangle (vertex indices) to the current set; its
//                                  front runs counter-clockwise as a camera sees it (meshes are
//                                  drawn with clockwise triangles culled)
//   skin I0 I1 I2 I3 W0 W1 W2      binds the vertex before it to up to four bones: indices into
//                                  its set's bone palette (0..255) and the first three weights
//                                  (the fourth is what they leave of 1); once one vertex has a
//                                  skin line every vertex needs one, and the mesh gets its
//                                  blend weight and blend index streams
//   alpha A                        gives the vertex before it an alpha of A (0..1); once one
//                                  vertex has an alpha line every vertex needs one, and the
//                                  mesh gets its vertex alpha stream
//   rigid                          sets the flag of triangle sets bound to single bones
// Bounding boxes and spheres are computed from the vertices.
#pragma once

#include <filesystem>
#include <string>

class D3DMesh;

namespace mesh_tool {

// Fills `mesh` (which must be new) from the source; false with a message naming the line.
bool BuildMesh(const std::string &source, const std::string &defaultName, D3DMesh &mesh, std::string &error);
// Writes the mesh through a meta stream to the file (the file's folder must be mounted in the
// file system), scrambled as the engine writes by default or plain; false when it cannot be
// written.
bool WriteMesh(D3DMesh &mesh, const std::filesystem::path &file, bool scrambled = true);

} // namespace mesh_tool

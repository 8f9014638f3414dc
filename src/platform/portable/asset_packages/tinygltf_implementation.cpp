// tinygltf's code, for a build whose tinygltf comes as headers alone (the web's). The desktop links
// Debian's library, which holds it.
#define TINYGLTF_IMPLEMENTATION
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <tiny_gltf.h>

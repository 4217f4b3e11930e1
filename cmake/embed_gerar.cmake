# Writes a C++ source holding the bytes of ENTRADA as tarvex::embutido::SIMBOLO.
file(READ ${ENTRADA} conteudo HEX)
string(LENGTH "${conteudo}" tamanho_hex)
math(EXPR tamanho "${tamanho_hex} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${conteudo}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${SAIDA} "#include <string_view>\n\nnamespace tarvex::embutido {\nnamespace {\nconst unsigned char dados[] = {\n${bytes}0x00};\n}  // namespace\nextern const std::string_view ${SIMBOLO}(reinterpret_cast<const char*>(dados), ${tamanho});\n}  // namespace tarvex::embutido\n")

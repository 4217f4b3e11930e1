#pragma once

namespace tarvex {

// The system the program was built for, as the page names it ("linux", "windows"): the page
// words the start with the session after it.
const char* NomeDoSistema();

}  // namespace tarvex

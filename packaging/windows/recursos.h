// The resource ids the program and its resource script share.
#pragma once

// The windows' icon, and the program's in Explorer (the lowest id).
#define TARVEX_ICONE_APP 2
// The tray: a white disc with a green centre while online, a red one while not.
#define TARVEX_ICONE_ONLINE 3
#define TARVEX_ICONE_OFFLINE 4

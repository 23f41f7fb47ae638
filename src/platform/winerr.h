// Text of system error codes.
#pragma once

// Writes "<what>: <system text>\n" as a debug message and gives 0; for a code
// without a text writes "<what>: An unknown error occured with error code:
// <code>\n" and gives 1.
int winerr_Print(const char* what, unsigned long code);

#pragma once

// The interactive sequence: banner, greeting, date, prompt and the wait for Enter.
void InitializeMain();

// The greeting line, today's local date and an empty line.
void WriteGreeting();

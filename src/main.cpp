#include "app/app.h"

int main() { quorvane::app::run(); }

// panelecho: shows its arguments on the front-panel display, one per row.
#include "panel/lcd.h"

// The frame lives until the program ends; the display keeps showing it.
static lcd_screen *panelecho_frame;

int main(int argc, char **argv)
{
    if (!lcd_init())
        return 1;
    lcd_brightness(80);
    lcd_contrast(50);
    panelecho_frame = lcd_framecreate();
    if (panelecho_frame == nullptr)
        return 1;
    for (int i = 1; i < argc; i++)
        lcd_framesetline(panelecho_frame, i - 1, argv[i]);
    lcd_refresh(panelecho_frame);
    lcd_exit();
    return 0;
}
